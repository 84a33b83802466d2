/*
 * Checks path resolution, expansion and listing reuse against a small tree in a temporary
 * directory. The fixture installs a fake host whose current directory and drive C both point at
 * that tree, so relative and drive paths can share expected results. Tests of cost count stat and
 * listing calls through SyscallFaults. Tests of caching change a directory between two lookups,
 * because only a difference between a kept listing and the disk shows which of them gave the
 * answer.
 */
#include "platform/dos_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "platform/dos_clock.h"
#include "platform/dos_file.h"
#include "testing/fake_host.h"
#include "testing/syscall_faults.h"
#include "testing/temp_dir.h"

namespace hnote {
namespace {

using hnote::testing::Call;
using hnote::testing::FakeHost;
using hnote::testing::SyscallFaults;
using hnote::testing::TempDir;

// Members are built in the order declared and destroyed in reverse, so scoped_ must stay below
// host_, which it is given.
class PathTest : public ::testing::Test {
 protected:
  // The spellings on disk matter: neither an all-capitals nor an all-small request matches
  // Sub/MsgInfo.Bbs directly, and twins and pair hold names that differ only in case.
  // HNOTE_DRIVE_D is left unset, which makes D: the unmapped drive in the tables.
  PathTest() {
    dir_.WriteFile("msgbase/general.jhr", "j");
    dir_.WriteFile("Sub/MsgInfo.Bbs", "h");
    dir_.WriteFile("twins/Name.txt", "1");
    dir_.WriteFile("twins/name.txt", "2");
    dir_.WriteFile("twins/NAME.TXT", "3");
    dir_.WriteFile("pair/Beta", "1");
    dir_.WriteFile("pair/bETA", "2");
    host_.current_directory = dir_.path();
    host_.variables["HNOTE_DRIVE_C"] = dir_.path();
  }

  TempDir dir_;
  FakeHost host_;
  ScopedHost scoped_{host_};
};

TEST_F(PathTest, ResolvesWithoutRegardToCase) {
  struct Case {
    const char* path;
    PathUse use;
    Status status;
    const char* host;  // below the temporary directory; nullptr when nothing is named
  };
  // For nAME.txt no spelling matches exactly, so byte order decides among NAME.TXT, Name.txt and
  // name.txt: capitals sort before small letters, and NAME.TXT wins at its second byte. Status 2
  // means that the last component is missing, 3 that the way to it fails, as with general.jhr/x,
  // where a file stands in place of a directory. Dot components stay in the host path.
  const Case cases[] = {
      {"msgbase/general.jhr", PathUse::kExisting, 0, "msgbase/general.jhr"},
      {"MSGBASE\\GENERAL.JHR", PathUse::kExisting, 0, "msgbase/general.jhr"},
      {"MsgBase/General.Jhr", PathUse::kExisting, 0, "msgbase/general.jhr"},
      {"sub\\msginfo.bbs", PathUse::kExisting, 0, "Sub/MsgInfo.Bbs"},
      {"SUB/MSGINFO.BBS", PathUse::kExisting, 0, "Sub/MsgInfo.Bbs"},
      {"sub", PathUse::kExisting, 0, "Sub"},
      {".\\SUB\\..\\Sub\\msginfo.bbs", PathUse::kExisting, 0, "./Sub/../Sub/MsgInfo.Bbs"},
      // Several case-variants: the spelling asked for wins, else the first in byte order.
      {"twins/name.txt", PathUse::kExisting, 0, "twins/name.txt"},
      {"twins/NAME.TXT", PathUse::kExisting, 0, "twins/NAME.TXT"},
      {"twins/nAME.txt", PathUse::kExisting, 0, "twins/NAME.TXT"},
      {"PAIR/beta", PathUse::kExisting, 0, "pair/Beta"},
      {"msgbase/missing.jhr", PathUse::kExisting, 2, nullptr},
      {"nodir/general.jhr", PathUse::kExisting, 3, nullptr},
      {"msgbase/general.jhr/x", PathUse::kExisting, 3, nullptr},
      {"", PathUse::kExisting, 2, nullptr},
      // Creating reuses an existing case-variant; a new name keeps its spelling.
      {"MSGBASE\\GENERAL.JHR", PathUse::kCreate, 0, "msgbase/general.jhr"},
      {"MSGBASE\\New.Jdt", PathUse::kCreate, 0, "msgbase/New.Jdt"},
      {"12345", PathUse::kCreate, 0, "12345"},
      {"nodir\\new.jdt", PathUse::kCreate, 3, nullptr},
      // Drives map through HNOTE_DRIVE_X.
      {"C:\\MSGBASE\\GENERAL.JHR", PathUse::kExisting, 0, "msgbase/general.jhr"},
      {"c:/sub/msginfo.bbs", PathUse::kExisting, 0, "Sub/MsgInfo.Bbs"},
      {"C:msgbase\\general.jhr", PathUse::kExisting, 0, "msgbase/general.jhr"},
      {"D:\\MSGBASE\\GENERAL.JHR", PathUse::kExisting, 3, nullptr},
      {"D:\\new.jhr", PathUse::kCreate, 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HostPath got = ResolvePath(c.path, c.use);
    EXPECT_EQ(got.status, c.status);
    if (c.host != nullptr) {
      EXPECT_EQ(got.path, dir_ / c.host);
      // Covers both outcomes of kCreate: true for the reused general.jhr, false for New.Jdt, whose
      // status is 0 although nothing is there yet.
      EXPECT_EQ(got.exists, std::filesystem::exists(got.path));
    }
  }
}

TEST_F(PathTest, AbsolutePathsIgnoreTheCurrentDirectory) {
  host_.current_directory = "/nonexistent";
  HostPath got = ResolvePath(dir_.path() + "\\MSGBASE\\General.JHR", PathUse::kExisting);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.path, dir_ / "msgbase/general.jhr");
  EXPECT_FALSE(got.directory);
  EXPECT_TRUE(ResolvePath(dir_.path() + "/SUB", PathUse::kExisting).directory);
}

TEST_F(PathTest, NulExistsExactlyInADirectory) {
  struct Case {
    const char* path;
    Status status;
  };
  // Nul needs no entry on disk, but its directory is still checked: below general.jhr, which is a
  // file, or on the unmapped drive D, the answer is 3.
  const Case cases[] = {
      {"msgbase\\Nul", 0}, {"MSGBASE\\NUL", 0}, {"C:\\nul", 0},
      {"Nul", 0},          {"missing\\Nul", 3}, {"msgbase\\general.jhr\\Nul", 3},
      {"D:\\Nul", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HostPath got = ResolvePath(c.path, PathUse::kExisting);
    EXPECT_EQ(got.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(got.path, "/dev/null");
    }
  }
}

TEST_F(PathTest, ListsOnlyWhenTheSpellingMisses) {
  struct Case {
    const char* path;
    // A lookup may get by with fewer stats, but listings must match exactly, since their cost
    // grows with the directory.
    int stats;     // at most
    int listings;  // exactly
  };
  const Case cases[] = {
      {"msgbase/general.jhr", 1, 0},  // as spelled: one stat, nothing listed
      {"msgbase/GENERAL.JHR", 3, 1},  // one listing, of msgbase only
      {"MSGBASE/GENERAL.JHR", 5, 2},  // the two directories of missing components
      {"MSGBASE/general.jhr", 4, 1},  // the name as spelled, once its directory is found
      {"msgbase/missing.jhr", 2, 1},
      {"msgbase/12345", 2, 0},  // no letters, so no case-variant can exist
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SyscallFaults faults;
    ResolvePath(c.path, PathUse::kExisting);
    EXPECT_LE(faults.StatCalls(), c.stats);
    EXPECT_EQ(faults.ListingCalls(), c.listings);
  }
}

TEST_F(PathTest, ListingsAreNeverCachedAcrossCalls) {
  // This miss has to list msgbase, without late.txt in it. Had that listing been kept, the second
  // lookup would answer 2 again, as LATE.TXT is not on disk as spelled.
  EXPECT_EQ(ResolvePath("msgbase/LATE.TXT", PathUse::kExisting).status, 2);
  dir_.WriteFile("msgbase/late.txt", "x");
  EXPECT_EQ(ResolvePath("msgbase/LATE.TXT", PathUse::kExisting).path, dir_ / "msgbase/late.txt");
}

TEST_F(PathTest, AScopeListsADirectoryOnceForAllItsLookups) {
  SyscallFaults faults;
  {
    ScopedListingCache listings;
    EXPECT_EQ(ResolvePath("msgbase/A.TXT", PathUse::kExisting).status, 2);
    EXPECT_EQ(ResolvePath("msgbase/GENERAL.JHR", PathUse::kExisting).path,
              dir_ / "msgbase/general.jhr");
    {
      ScopedListingCache nested;  // shares the outer cache, and leaves it in place
      EXPECT_FALSE(ResolvePath("msgbase/B.TXT", PathUse::kCreate).exists);
    }
    // Runs after the nested scope has ended: had its destructor dropped the shared cache, this
    // lookup would list msgbase again and the count would be 2.
    EXPECT_EQ(ResolvePath("msgbase/C.TXT", PathUse::kExisting).status, 2);
    EXPECT_EQ(faults.ListingCalls(), 1);
  }
  faults.ResetCounts();
  ResolvePath("msgbase/A.TXT", PathUse::kExisting);
  ResolvePath("msgbase/A.TXT", PathUse::kExisting);
  EXPECT_EQ(faults.ListingCalls(), 2);  // with no scope in force nothing is kept
}

// The names a search finds in a directory, as it sees them under a scope.
std::vector<std::string> SearchAll(const std::string& directory) {
  std::vector<std::string> names;
  DosFind search;
  DosFoundEntry entry;
  // The loop stops at the first nonzero status, be it the end or an error; a search cut short then
  // shows as a difference from dir_.List.
  for (Status s = DosFindFirst(directory + "\\*", kAttrHidden | kAttrSystem | kAttrDirectory,
                               &search, &entry, FindDetail::kNamesOnly);
       s == 0; s = DosFindNext(&search, &entry)) {
    names.push_back(entry.name);
  }
  // A names-only search gives the directory's order; the listing compared is sorted.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(PathTest, EveryChangeOfOursDropsTheCachedListings) {
  // Ties the steps to their order: create opens it, delete closes it before erasing the name, and
  // unique create fills it again.
  DosFile file;
  using Lookups = std::vector<std::pair<const char*, Status>>;
  struct Step {
    const char* change;
    std::function<Status()> run;
    Lookups after;  // each would still see the listing taken before the change
  };
  const Step steps[] = {
      {"create", [&] { return DosCreate("msgbase/new.txt", &file); }, {{"msgbase/NEW.TXT", 0}}},
      {"delete",
       [&] {
         DosClose(file);
         return DosDelete("msgbase/new.txt");
       },
       {{"msgbase/NEW.TXT", 2}}},
      {"mkdir", [] { return DosMakeDirectory("msgbase/newdir"); }, {{"msgbase/NEWDIR", 0}}},
      {"rename into another directory",
       [] { return DosRename("msgbase/general.jhr", "sub/moved.jhr"); },
       {{"SUB/MOVED.JHR", 0}, {"msgbase/GENERAL.JHR", 2}}},
      {"unique create",
       [&] {
         std::string name;
         return DosCreateUnique("msgbase", &name, &file);
       },
       {}},
  };
  ScopedListingCache listings;
  // Both directories listed before the first change.
  ASSERT_EQ(SearchAll("msgbase"), dir_.List("msgbase"));
  ASSERT_EQ(SearchAll("sub"), dir_.List("Sub"));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    ASSERT_EQ(step.run(), 0);
    // Besides comparing the cached view with the disk, these searches fill the cache for both
    // directories again, so the next step also has listings to make stale.
    EXPECT_EQ(SearchAll("msgbase"), dir_.List("msgbase"));
    EXPECT_EQ(SearchAll("sub"), dir_.List("Sub"));
    for (const auto& [path, status] : step.after) {
      SCOPED_TRACE(path);
      EXPECT_EQ(ResolvePath(path, PathUse::kExisting).status, status);
    }
  }
}

TEST_F(PathTest, AScopeSeesWhatAnotherProgramMadeBeforeIt) {
  {
    ScopedListingCache listings;
    ASSERT_EQ(ResolvePath("msgbase/LATE.TXT", PathUse::kExisting).status, 2);
  }
  const std::string late = dir_ / "msgbase/late.txt";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A bare open in another process bypasses this layer, so the parent's cache is not told.
    // O_EXCL makes the child fail if the file was there already, and _exit skips the exit handlers
    // and stdio buffers inherited through fork.
    int fd = open(late.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    _exit(fd >= 0 ? 0 : 1);
  }
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  ASSERT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);

  ScopedListingCache listings;
  EXPECT_EQ(ResolvePath("msgbase/LATE.TXT", PathUse::kExisting).path, late);
}

TEST_F(PathTest, ExpandsWithoutLookingAtFiles) {
  // The slash that ends this mapping must not be doubled when a path is joined to it, and S: alone
  // comes back without it.
  host_.variables["HNOTE_DRIVE_S"] = "/srv/bbs/";
  struct Case {
    const char* dos;
    std::string expanded;
  };
  const Case cases[] = {
      {"S:\\RA\\RA.LOG", "/srv/bbs/RA/RA.LOG"},
      {"s:/RA/", "/srv/bbs/RA/"},
      {"S:", "/srv/bbs"},
      {"\\etc\\\\motd", "/etc/motd"},
      {"Msg\\General", dir_.path() + "/Msg/General"},
      {"", dir_.path()},
      {"Q:\\RA", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    EXPECT_EQ(ExpandPath(c.dos), c.expanded);
  }
  // The explicit length carries the zero byte into the view; built from the literal alone, it
  // would end after the a.
  EXPECT_EQ(ExpandPath(std::string_view("a\0b", 3)), "");  // never cut short silently
}

TEST_F(PathTest, RelativePathsUseTheProcessDirectoryWhenTheHostHasNone) {
  host_.current_directory.clear();
  EXPECT_EQ(ExpandPath("RA.LOG"), std::filesystem::current_path().string() + "/RA.LOG");
}

// A single backslash decides the matter, even beside a slash as in C:\RA/x, and text without
// separators gets a backslash too.
TEST(SeparatorTest, AddsTheKindThePathUses) {
  EXPECT_EQ(SeparatorFor("C:\\RA"), '\\');
  EXPECT_EQ(SeparatorFor("/srv/ra"), '/');
  EXPECT_EQ(SeparatorFor("RA"), '\\');
  EXPECT_EQ(SeparatorFor("C:\\RA/x"), '\\');
}

}  // namespace
}  // namespace hnote
