#include "msgbase/area_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "msgbase/area_factory.h"
#include "testing/fake_area.h"

namespace hnote {
namespace {

using testing::FakeArea;
using testing::FakeAreaScript;

// Makes a recording area for the letter T only, as a format would for its own letter.
class AreaIdTest : public ::testing::Test {
 protected:
  std::vector<std::string> calls_;
  std::vector<char> letters_;
  FakeAreaScript script_;
  ScopedAreaFactory factory_{[this](char letter) -> std::unique_ptr<MessageArea> {
    letters_.push_back(letter);
    if (letter != 'T') return nullptr;
    return std::make_unique<FakeArea>(&calls_, script_);
  }};
};

TEST_F(AreaIdTest, LetterInAnyCaseAndLocationAsWritten) {
  std::unique_ptr<MessageArea> area;
  ASSERT_TRUE(MakeArea(area, "tC:\\Jam\\General"));
  ASSERT_TRUE(MakeArea(area, "TC:\\Jam\\General"));
  EXPECT_EQ(letters_, (std::vector<char>{'T', 'T'}));
  // Making again first disposed of the earlier object; nothing is opened.
  EXPECT_EQ(calls_, (std::vector<std::string>{"AssignLocation(C:\\Jam\\General)", "Destroy",
                                              "AssignLocation(C:\\Jam\\General)"}));
  ASSERT_NE(area, nullptr);
}

TEST_F(AreaIdTest, LocationIsTheRemainderCutTo128) {
  struct Case {
    std::string id;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"T", ""},
      {"T" + std::string(200, 'x'), std::string(128, 'x')},
      {"T" + std::string(128, 'y'), std::string(128, 'y')},
  };
  for (const Case& c : cases) {
    calls_.clear();
    std::unique_ptr<MessageArea> area;
    ASSERT_TRUE(MakeArea(area, c.id));
    EXPECT_EQ(calls_.at(0), "AssignLocation(" + c.location + ")") << c.id.size();
  }
}

TEST_F(AreaIdTest, UnknownLetterOrEmptyIdMakesNothing) {
  for (std::string id : {"XC:\\Mail", "", "1abc"}) {
    std::unique_ptr<MessageArea> area = std::make_unique<FakeArea>(nullptr);
    EXPECT_FALSE(OpenAreaById(area, id)) << id;
    EXPECT_EQ(area, nullptr) << id;
  }
  EXPECT_TRUE(calls_.empty());
}

TEST_F(AreaIdTest, OpenFailureDestroysWithoutClosing) {
  script_.open_status = kDosFileNotFound;
  std::unique_ptr<MessageArea> area;
  EXPECT_FALSE(OpenAreaById(area, "Tbase"));
  EXPECT_EQ(area, nullptr);
  EXPECT_EQ(calls_, (std::vector<std::string>{"AssignLocation(base)", "OpenArea", "Destroy"}));
}

TEST_F(AreaIdTest, CloseReportsCloseAreaAndAlwaysDestroys) {
  for (Status close_status : {kStatusOk, kDiskWriteError}) {
    calls_.clear();
    script_.close_status = close_status;
    std::unique_ptr<MessageArea> area;
    ASSERT_TRUE(OpenAreaById(area, "Tbase"));
    EXPECT_EQ(CloseAreaObject(area), close_status == kStatusOk);
    EXPECT_EQ(area, nullptr);
    EXPECT_EQ(calls_, (std::vector<std::string>{"AssignLocation(base)", "OpenArea", "CloseArea",
                                                "Destroy"}));
  }
  std::unique_ptr<MessageArea> empty;
  EXPECT_FALSE(CloseAreaObject(empty));
}

TEST_F(AreaIdTest, DisposeDestroysWithoutClosing) {
  std::unique_ptr<MessageArea> area;
  ASSERT_TRUE(OpenAreaById(area, "Tbase"));
  DisposeArea(area);
  EXPECT_EQ(area, nullptr);
  EXPECT_EQ(calls_.back(), "Destroy");
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "CloseArea"), 0);
  DisposeArea(area);  // an empty reference is left alone
}

TEST(AreaIdNoMemoryTest, AFormatThatCannotAllocateGivesFalse) {
  ScopedAreaFactory factory([](char) -> std::unique_ptr<MessageArea> { throw std::bad_alloc(); });
  std::unique_ptr<MessageArea> area;
  EXPECT_FALSE(OpenAreaById(area, "Tbase"));
  EXPECT_EQ(area, nullptr);
}

}  // namespace
}  // namespace hnote
