#include "platform/directory_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/syscalls.h"
#include "testing/temp_dir.h"

namespace hnote {
namespace {

using hnote::testing::TempDir;

struct Listed {
  std::string name;
  EntryKind kind;
  bool operator==(const Listed&) const = default;
  bool operator<(const Listed& other) const { return name < other.name; }
};

// What the system's reader hands over, sorted; `stop_after` entries and no more.
std::vector<Listed> Read(const std::string& path, int* status, std::size_t stop_after = -1) {
  std::vector<Listed> out;
  *status = RealSyscalls().read_directory(path.c_str(), [&](std::string_view name, EntryKind kind) {
    out.push_back({std::string(name), kind});
    return out.size() < stop_after;
  });
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DirectoryListingTest, ListsEveryNameAndKindAcrossManyBlocks) {
  TempDir dir;
  std::vector<Listed> expected;
  // Names of every length up to the longest a file system allows, many times over, so
  // that the records fill several of the blocks the listing reads.
  for (int round = 0; round < 12; ++round) {
    for (std::size_t length = 1; length <= 255; ++length) {
      std::string name(length, static_cast<char>('a' + round));
      name[0] = static_cast<char>('A' + round);
      dir.WriteFile(name, "");
      expected.push_back({name, EntryKind::kFile});
    }
  }
  dir.MakeDirectory("sub");
  expected.push_back({"sub", EntryKind::kDirectory});
  ASSERT_EQ(symlink("A", (dir / "link").c_str()), 0);
  expected.push_back({"link", EntryKind::kUnknown});  // a link's kind is its target's
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  expected.push_back({"pipe", EntryKind::kOther});
  std::sort(expected.begin(), expected.end());

  int status = -1;
  EXPECT_EQ(Read(dir.path(), &status), expected);  // no "." or ".."
  EXPECT_EQ(status, 0);
  // The reader stops when asked to.
  EXPECT_EQ(Read(dir.path(), &status, 5).size(), 5u);
  EXPECT_EQ(status, 0);
}

TEST(DirectoryListingTest, FailsWithTheSystemsReason) {
  TempDir dir;
  dir.WriteFile("file", "");
  struct Case {
    std::string path;
    int err;
  };
  const Case cases[] = {{dir / "missing", ENOENT}, {dir / "file", ENOTDIR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int status = 0;
    errno = 0;
    EXPECT_TRUE(Read(c.path, &status).empty());
    EXPECT_EQ(status, -1);
    EXPECT_EQ(errno, c.err);
  }
}

TEST(DirectoryListingTest, RefusesANameNoRecordCanHoldAndKeepsTheRest) {
  DirectoryListing listing;
  ASSERT_TRUE(listing.Add("1.msg", EntryKind::kUnknown));
  EXPECT_FALSE(listing.Add(std::string(70000, 'x'), EntryKind::kFile));
  ASSERT_TRUE(listing.Add("sub", EntryKind::kDirectory));
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing[0].name, "1.msg");
  EXPECT_EQ(listing[0].kind, EntryKind::kUnknown);
  EXPECT_EQ(listing[1].name, "sub");
  EXPECT_EQ(listing[1].kind, EntryKind::kDirectory);
}

}  // namespace
}  // namespace hnote
