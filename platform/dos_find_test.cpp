/*
 * Checks that directory searches give the names, statuses and attributes expected of DOS, and that
 * they make no more system calls than they need. A fixture lays out one directory of message
 * files, a subdirectory and a few odd entries, reached through a fake host's current directory.
 * The same patterns go through a full search, a names-only search and the callback form, with
 * results sorted wherever the directory's own order would show. Call counts come from a counter
 * put in place before the calls being measured.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_clock.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/syscalls.h"
#include "testing/fake_host.h"
#include "testing/syscall_faults.h"
#include "testing/temp_dir.h"

namespace hnote {
namespace {

using hnote::testing::FakeHost;
using hnote::testing::SyscallFaults;
using hnote::testing::TempDir;

// Six entries end in .msg but differ in kind and case, so a pattern can take all six by name while
// the mask decides which are returned.
class FindTest : public ::testing::Test {
 protected:
  FindTest() {
    // Relative patterns such as area\*.msg start from here. It is set after scoped_ is built, so
    // the host in force must see later changes to host_.
    host_.current_directory = dir_.path();
    // Each file holds its own name as content, so 1.msg is 5 bytes long; the size check relies on
    // that.
    for (const char* name : {"1.msg", "2.MSG", "3.Msg", "readme.txt", "NOEXT", ".hidden.msg"}) {
      dir_.WriteFile(std::string("area/") + name, name);
    }
    dir_.MakeDirectory("area/sub.msg");
    // Neither a file nor a directory, so it counts as a system entry.
    mkfifo((dir_ / "area/pipe.msg").c_str(), 0644);
  }

  // Names found by a whole search, or the status of DosFindFirst when it finds nothing.
  std::vector<std::string> FindAll(std::string_view pattern, uint8_t mask, Status* first) {
    std::vector<std::string> names;
    DosFind search;
    DosFoundEntry entry;
    *first = DosFindFirst(pattern, mask, &search, &entry);
    // DosFindFirst already delivers a name, so the entry is stored before DosFindNext overwrites
    // it.
    for (Status s = *first; s == 0; s = DosFindNext(&search, &entry)) names.push_back(entry.name);
    return names;
  }

  // Order matters: scoped_ refers to host_, so it must be built after it and destroyed before it.
  TempDir dir_;
  FakeHost host_;
  ScopedHost scoped_{host_};
};

using Names = std::vector<std::string>;

TEST_F(FindTest, MatchesWildcardsAndAttributesAsDos) {
  struct Case {
    const char* pattern;
    uint8_t mask;
    Status first;
    Names names;
  };
  // Status 2 means a single name is missing or left out by the mask, 18 that a wildcard took
  // nothing in an existing directory, and 3 that the directory is missing, even for nul. Names
  // stand in byte order: '.' before digits, capitals before small letters, so NOEXT precedes
  // readme.txt. Read-only and archive bits in a mask change nothing.
  const Case cases[] = {
      {"area\\*.MSG", 0x00, 0, {"1.msg", "2.MSG", "3.Msg"}},
      {"AREA/*.msg", kAttrReadOnly | kAttrArchive, 0, {"1.msg", "2.MSG", "3.Msg"}},
      {"area\\*.MSG", kAttrHidden, 0, {".hidden.msg", "1.msg", "2.MSG", "3.Msg"}},
      {"area\\*.MSG", kAttrDirectory, 0, {"1.msg", "2.MSG", "3.Msg", "sub.msg"}},
      {"area\\*.MSG", kAttrSystem, 0, {"1.msg", "2.MSG", "3.Msg", "pipe.msg"}},
      {"area\\*", 0x00, 0, {"1.msg", "2.MSG", "3.Msg", "NOEXT", "readme.txt"}},
      {"area\\*.*", 0x00, 0, {"1.msg", "2.MSG", "3.Msg", "NOEXT", "readme.txt"}},
      {"area\\?.m*", 0x00, 0, {"1.msg", "2.MSG", "3.Msg"}},
      {"area\\*e*", 0x00, 0, {"NOEXT", "readme.txt"}},
      {"area\\noext.*", 0x00, 0, {"NOEXT"}},
      {"area\\README.TXT", 0x00, 0, {"readme.txt"}},  // no wildcards: at most one
      {"area\\SUB.MSG", 0x00, 2, {}},
      {"area\\SUB.MSG", kAttrDirectory, 0, {"sub.msg"}},
      {"area\\nul", 0x00, 0, {"nul"}},
      {"area\\*.jhr", 0x00, 18, {}},
      {"area\\none.txt", 0x00, 2, {}},
      {"nodir\\*.msg", 0x00, 3, {}},
      {"nodir\\none.txt", 0x00, 3, {}},
      {"nodir\\nul", 0x00, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Status first = 0;
    EXPECT_EQ(FindAll(c.pattern, c.mask, &first), c.names);
    EXPECT_EQ(first, c.first);
    // A names-only search tries the pattern on its own way through the listing.
    Names names;
    DosFind search;
    DosFoundEntry entry;
    first = DosFindFirst(c.pattern, c.mask, &search, &entry, FindDetail::kNamesOnly);
    for (Status s = first; s == 0; s = DosFindNext(&search, &entry)) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(first, c.first);
    // And taken whole: as the directory is read, and from a listing kept for lookups.
    for (const bool kept : {false, true}) {
      SCOPED_TRACE(kept ? "listing kept" : "read as it goes");
      // Optional, so that the scope exists only in the second pass and its listings go when that
      // pass ends.
      std::optional<ScopedListingCache> listings;
      if (kept) {
        listings.emplace();
        Status listed = 0;
        FindAll(c.pattern, c.mask, &listed);  // leaves the directory's listing in the scope
      }
      // Created after the search that fills the cache, so only the calls of DosFindEachName are
      // counted.
      SyscallFaults faults;
      Names each;
      first = DosFindEachName(c.pattern, c.mask,
                              [&](std::string_view name) { each.emplace_back(name); });
      std::sort(each.begin(), each.end());
      EXPECT_EQ(each, c.names);
      EXPECT_EQ(first, c.first);
      if (kept) {
        // This holds for patterns without wildcards too, since path resolution uses the same kept
        // listings.
        EXPECT_EQ(faults.ListingCalls(), 0);  // the kept listing served
      }
    }
  }
}

TEST_F(FindTest, GivesSizeTimeAndAttributes) {
  // Clears the owner's write bit, which is what gives the read-only attribute.
  chmod((dir_ / "area/readme.txt").c_str(), 0444);
  DosFile file;
  ASSERT_EQ(DosOpen("area\\1.msg", 0x42, &file), 0);
  // A packed DOS time counts seconds in twos, so the even 6 comes back unchanged where an odd
  // second would not.
  const uint32_t packed = PackDosDateTime({2001, 2, 3, 4, 5, 6});
  ASSERT_EQ(DosSetFileTime(file, packed), 0);

  DosFind search;
  DosFoundEntry entry;
  ASSERT_EQ(DosFindFirst("area\\*", kAttrHidden, &search, &entry), 0);
  EXPECT_EQ(entry.name, ".hidden.msg");
  EXPECT_EQ(entry.attributes, kAttrHidden | kAttrArchive);
  ASSERT_EQ(DosFindNext(&search, &entry), 0);
  EXPECT_EQ(entry.name, "1.msg");
  EXPECT_EQ(entry.size, 5u);
  EXPECT_EQ(entry.packed_time, packed);
  EXPECT_EQ(entry.attributes, kAttrArchive);

  // Reusing the search drops the unfinished one. A name without wildcards leaves no listing
  // behind, so the DosFindNext below has nothing to go through and gives 18.
  ASSERT_EQ(DosFindFirst("area\\README.TXT", 0, &search, &entry), 0);
  EXPECT_EQ(entry.attributes, kAttrReadOnly | kAttrArchive);
  EXPECT_EQ(DosFindNext(&search, &entry), 18);
}

TEST_F(FindTest, ListsTheDirectoryOnceAndNotForOneName) {
  // No listing cache is in force, so a directory is read anew each time it is needed.
  SyscallFaults faults;
  Status first = 0;
  EXPECT_EQ(FindAll("AREA\\*.msg", 0, &first).size(), 3u);
  EXPECT_EQ(faults.ListingCalls(), 2);  // "AREA" looked up, then the search itself
  faults.ResetCounts();
  EXPECT_EQ(FindAll("area\\*.msg", 0, &first).size(), 3u);
  // "area" exists as spelled, so a stat settles the lookup and only the search reads the
  // directory.
  EXPECT_EQ(faults.ListingCalls(), 1);
  faults.ResetCounts();
  EXPECT_EQ(FindAll("area\\2.MSG", 0, &first).size(), 1u);
  EXPECT_EQ(faults.ListingCalls(), 0);
  // The one stat both finds the name and supplies the entry's details.
  EXPECT_EQ(faults.StatCalls(), 1);
}

struct Found {
  std::string name;
  uint8_t attributes;
  bool operator==(const Found&) const = default;
};

std::vector<Found> FindEntries(std::string_view pattern, uint8_t mask, FindDetail detail) {
  std::vector<Found> found;
  DosFind search;
  DosFoundEntry entry;
  for (Status s = DosFindFirst(pattern, mask, &search, &entry, detail); s == 0;
       s = DosFindNext(&search, &entry)) {
    // Only a full search tells the read-only bit.
    found.push_back({entry.name, static_cast<uint8_t>(entry.attributes & ~kAttrReadOnly)});
  }
  // Only a full search sorts; a names-only one gives the directory's order.
  if (detail == FindDetail::kNamesOnly) {
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.name < b.name; });
  }
  return found;
}

TEST_F(FindTest, NamesOnlyFindsWhatAFullSearchFindsWithoutAStat) {
  // Gives the full search a read-only bit that the names-only one does not report; FindEntries
  // removes it before the two are compared.
  chmod((dir_ / "area/1.msg").c_str(), 0444);
  // A link's kind is its target's, which only a stat tells.
  ASSERT_EQ(symlink("sub.msg", (dir_ / "area/link.msg").c_str()), 0);
  for (uint8_t mask : {uint8_t{0}, kAttrHidden, kAttrSystem, kAttrDirectory,
                       uint8_t{kAttrHidden | kAttrSystem | kAttrDirectory}}) {
    SCOPED_TRACE(static_cast<int>(mask));
    std::vector<Found> full = FindEntries("area\\*", mask, FindDetail::kFull);
    // Starts after the full search, which stats each entry it returns and would swamp the count.
    SyscallFaults faults;
    EXPECT_EQ(FindEntries("area\\*", mask, FindDetail::kNamesOnly), full);
    EXPECT_EQ(faults.StatCalls(), 2);  // the directory and the link
  }
}

// A file system that leaves the kind out of its listings.
int ListWithoutKinds(const char* path,
                     const std::function<bool(std::string_view name, EntryKind kind)>& each) {
  // Goes to the real call, as Syscalls() would lead back here. The callback's answer is passed on
  // so that it can still stop the reading.
  return RealSyscalls().read_directory(
      path, [&](std::string_view name, EntryKind) { return each(name, EntryKind::kUnknown); });
}

TEST_F(FindTest, NamesOnlyStatsOnlyTheNamesThePatternTakesWhenKindsAreUnknown) {
  // Declared first, so it is destroyed last, after faults.
  ScopedSyscalls restore;
  Syscalls().read_directory = ListWithoutKinds;
  SyscallFaults faults;
  const std::vector<Found> expected = {
      {"1.msg", kAttrArchive}, {"2.MSG", kAttrArchive}, {"3.Msg", kAttrArchive}};
  // With mask 0 the hidden file, the directory and the pipe are still statted, and dropped only
  // once their kind is known.
  EXPECT_EQ(FindEntries("area\\*.msg", 0, FindDetail::kNamesOnly), expected);
  // The directory, and the six *.msg entries: not readme.txt or NOEXT.
  EXPECT_EQ(faults.StatCalls(), 7);
  Names each;
  EXPECT_EQ(
      DosFindEachName("area\\*.msg", 0, [&](std::string_view name) { each.emplace_back(name); }),
      0);
  std::sort(each.begin(), each.end());
  EXPECT_EQ(each, (Names{"1.msg", "2.MSG", "3.Msg"}));
  // The count runs on from 7: the callback form costs the same seven stats.
  EXPECT_EQ(faults.StatCalls(), 14);
}

TEST_F(FindTest, SkipsEntriesRemovedSinceTheListing) {
  DosFind search;
  DosFoundEntry entry;
  ASSERT_EQ(DosFindFirst("area\\*.msg", 0, &search, &entry), 0);
  EXPECT_EQ(entry.name, "1.msg");
  // The search still holds 2.MSG in its listing; the stat made for the next entry fails, and the
  // name is passed over.
  unlink((dir_ / "area/2.MSG").c_str());
  ASSERT_EQ(DosFindNext(&search, &entry), 0);
  EXPECT_EQ(entry.name, "3.Msg");
  // pipe.msg and sub.msg also match, but mask 0 leaves them out.
  EXPECT_EQ(DosFindNext(&search, &entry), 18);
}

}  // namespace
}  // namespace hnote
