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

std::vector<Listed> Sorted(const DirectoryListing& listing) {
  std::vector<Listed> out;
  for (const DirectoryEntry entry : listing) out.push_back({std::string(entry.name), entry.kind});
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

  DirectoryListing listing;
  listing.Add("left over", EntryKind::kFile);  // a listing starts afresh
  ASSERT_EQ(RealSyscalls().list_directory(dir.path().c_str(), &listing), 0);
  EXPECT_EQ(Sorted(listing), expected);  // no "." or ".."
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
    DirectoryListing listing;
    errno = 0;
    EXPECT_EQ(RealSyscalls().list_directory(c.path.c_str(), &listing), -1);
    EXPECT_EQ(errno, c.err);
  }
}

TEST(DirectoryListingTest, RefusesANameNoRecordCanHoldAndKeepsTheRest) {
  DirectoryListing listing;
  listing.Reserve(2, 8);
  ASSERT_TRUE(listing.Add("1.msg", EntryKind::kFile));
  EXPECT_FALSE(listing.Add(std::string(70000, 'x'), EntryKind::kFile));
  ASSERT_TRUE(listing.Add("sub", EntryKind::kDirectory));
  listing.SetKind(0, EntryKind::kUnknown);
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing[0].name, "1.msg");
  EXPECT_EQ(listing[0].kind, EntryKind::kUnknown);
  EXPECT_EQ(listing[1].name, "sub");
  EXPECT_EQ(listing[1].kind, EntryKind::kDirectory);
}

}  // namespace
}  // namespace hnote
