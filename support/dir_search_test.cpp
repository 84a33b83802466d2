/*
 * Runs directory searches against real files in a temporary directory, with a fake host supplying
 * the current directory and the drive mapping. One test collects the names a pattern gives, the
 * other follows a single search object through its states: unused, found, at the end and failed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dos_clock.h"
#include "support/file_access.h"
#include "testing/fake_host.h"
#include "testing/temp_dir.h"

namespace hnote {
namespace {

using testing::FakeHost;
using testing::TempDir;

// The files differ in one respect each, so a wrong match shows its cause: Hnote.Msg has mixed
// case, .hidden.msg starts with a dot, and Sub.msg is a directory with a file's extension.
class DirSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.current_directory = dir_.path();
    dir_.WriteFile("Hnote.Msg", "a");
    dir_.WriteFile("other.msg", "b");
    dir_.WriteFile("readme.txt", "c");
    dir_.WriteFile(".hidden.msg", "d");
    dir_.MakeDirectory("Sub.msg");
  }

  // Every name the search gives for the pattern, in the order given.
  static std::vector<std::string> FoundNames(const std::string& pattern) {
    std::unique_ptr<DirSearch> search = NewDirSearch();
    std::vector<std::string> names;
    // DirSearchFirst already holds the first match, so the name is taken before each
    // DirSearchNext.
    for (DirSearchFirst(pattern, *search); DirSearchFound(*search); DirSearchNext(*search)) {
      names.push_back(DirSearchName(*search));
    }
    EXPECT_EQ(DirSearchName(*search), "");
    DisposeDirSearch(search);
    EXPECT_EQ(search, nullptr);
    return names;
  }

  // Members are destroyed in reverse order, so scoped_host_ goes before the host_ it was given.
  TempDir dir_;
  FakeHost host_;
  ScopedHost scoped_host_{host_};
};

TEST_F(DirSearchTest, FindsPlainFilesOnly) {
  using Names = std::vector<std::string>;
  struct Case {
    std::string pattern;
    Names found;  // sorted
  };
  // Matching ignores case but gives the name as stored: "hnote.msg" finds "Hnote.Msg". A dot file
  // or directory stays unfound even when named exactly.
  const std::vector<Case> cases = {
      {"*.MSG", {"Hnote.Msg", "other.msg"}},
      {"*.*", {"Hnote.Msg", "other.msg", "readme.txt"}},
      {"hnote.msg", {"Hnote.Msg"}},
      {"H?OTE.*", {"Hnote.Msg"}},
      {".hidden.msg", {}},
      {"Sub.msg", {}},
      {"*.xyz", {}},
      {"Missing\\*.msg", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // Each pattern runs twice, first against the host's current directory and then with the full
    // path in front. Sorting keeps the test free of the order in which the directory is listed.
    Names relative = FoundNames(c.pattern);
    std::sort(relative.begin(), relative.end());
    EXPECT_EQ(relative, c.found);
    Names absolute = FoundNames(dir_ / c.pattern);
    std::sort(absolute.begin(), absolute.end());
    EXPECT_EQ(absolute, c.found);
  }
}

TEST_F(DirSearchTest, KeepsThePatternPartsAndBuildsTheFoundPath) {
  host_.variables["HNOTE_DRIVE_C"] = dir_.path();
  dir_.WriteFile("BBS/Hnote.Msg", "x");
  std::unique_ptr<DirSearch> search = NewDirSearch();
  // A fresh search has a status other than kStatusOk, so it counts as not found before any
  // DirSearchFirst.
  EXPECT_EQ(search->SearchStatus, 1);
  EXPECT_FALSE(DirSearchFound(*search));
  EXPECT_EQ(DirSearchPath(*search), "");

  struct Case {
    std::string pattern, directory, name, extension, path;
  };
  // Name and extension keep the pattern's spelling, while the path ends in the name on disk:
  // "HNOTE" and ".MSG" lead to "Hnote.Msg".
  const std::vector<Case> cases = {
      {"C:\\BBS\\HNOTE.MSG", dir_.path() + "/BBS/", "HNOTE", ".MSG",
       dir_.path() + "/BBS/Hnote.Msg"},
      {"Hnote.Msg", dir_.path() + "/", "Hnote", ".Msg", dir_.path() + "/Hnote.Msg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    DirSearchFirst(c.pattern, *search);
    ASSERT_TRUE(DirSearchFound(*search));
    EXPECT_EQ(search->Directory, c.directory);
    EXPECT_EQ(search->Name, c.name);
    EXPECT_EQ(search->Extension, c.extension);
    EXPECT_EQ(DirSearchPath(*search), c.path);
    EXPECT_TRUE(FileExists(DirSearchPath(*search)));
    // No wildcards: that one file and nothing more, and it stays at the end.
    DirSearchNext(*search);
    EXPECT_FALSE(DirSearchFound(*search));
    DirSearchNext(*search);
    EXPECT_FALSE(DirSearchFound(*search));
    EXPECT_EQ(DirSearchPath(*search), c.directory);
  }

  // The object used above is searched again, and the failure must leave no earlier name in it.
  DirSearchFirst("Q:\\BBS\\*.MSG", *search);  // unmapped drive
  EXPECT_EQ(search->SearchStatus, kDosPathNotFound);
  EXPECT_EQ(DirSearchName(*search), "");
  DisposeDirSearch(search);
}

}  // namespace
}  // namespace hnote
