#include "msgbase/message_area.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_area.h"

namespace hnote {
namespace {

using testing::FakeArea;
using testing::FakeAreaScript;

TEST(NextPlainLineTest, SkipsControlLinesButReturnsOneThatEndsTheText) {
  FakeArea area(nullptr, FakeAreaScript::WithText("\x01MSGID: 1\r\x01PID: x\rHello\r\x01Last"));
  area.RewindText();
  EXPECT_EQ(area.NextPlainLine(80), "Hello");
  EXPECT_EQ(area.NextPlainLine(80), "\x01Last");
  EXPECT_TRUE(area.TextEnded());
}

TEST(NextPlainLineTest, WrappedControlLineContinuationIsNotAControlLine) {
  // Only lines that begin with ^A are skipped; the wrapped rest of one is shown.
  FakeArea area(nullptr, FakeAreaScript::WithText("\x01"
                                                  "abcdefgh\rz\r"));
  area.RewindText();
  EXPECT_EQ(area.NextPlainLine(5), "efgh");
}

TEST(HighestActiveNumberTest, FindsTheHighestMessageThatExists) {
  struct Case {
    std::vector<int32_t> numbers;
    int32_t highest_number;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {{}, 0, 0},           // empty area
      {{}, 7, 0},           // numbers allocated, every message deleted
      {{1, 4, 9}, 9, 9},    // the highest exists
      {{1, 4}, 9, 4},       // the highest allocated one is deleted
      {{1, 4, 12}, 9, 12},  // a count that lags behind: the seek lands beyond it
  };
  for (const Case& c : cases) {
    FakeArea area(nullptr, FakeAreaScript::WithNumbers(c.numbers, c.highest_number));
    EXPECT_EQ(area.HighestActiveNumber(), c.expected) << "highest " << c.highest_number;
  }
}

TEST(HighestActiveNumberTest, SeeksBackOnlyWhenTheFirstSeekMisses) {
  std::vector<std::string> calls;
  FakeArea area(&calls, FakeAreaScript::WithNumbers({2, 3}, 5));
  area.HighestActiveNumber();
  EXPECT_EQ(calls, (std::vector<std::string>{"SeekFrom(5)", "SeekBackward"}));
  calls.clear();
  FakeArea hit(&calls, FakeAreaScript::WithNumbers({2, 5}, 5));
  hit.HighestActiveNumber();
  EXPECT_EQ(calls, (std::vector<std::string>{"SeekFrom(5)"}));
}

TEST(MessageAreaDefaultsTest, PlainDefaultBodies) {
  std::vector<std::string> calls;
  FakeArea area(&calls, FakeAreaScript::WithNumbers({3, 8}, 8));

  // The default AppendKludge is a plain AppendLine of the same text.
  area.MessageArea::AppendKludge(
      "\x01"
      "CHRS: IBMPC 2");
  EXPECT_EQ(calls, (std::vector<std::string>{"AppendLine(\x01"
                                             "CHRS: IBMPC 2)"}));
  EXPECT_EQ(area.Body(),
            "\x01"
            "CHRS: IBMPC 2\r");

  area.SeekFrom(4);
  EXPECT_EQ(area.DisplayNumber(), 8);
  EXPECT_EQ(area.DisplayNumber(), area.MessageNumber());

  calls.clear();
  area.MessageArea::PutExportMark(true);
  area.PutCharge(12);
  area.PutNextSiblingRef(4);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(area.FetchCharge(), 0);
  EXPECT_EQ(area.FetchNextSiblingRef(), 0);
  EXPECT_TRUE(area.LockArea());
  EXPECT_TRUE(area.UnlockArea());
}

}  // namespace
}  // namespace hnote
