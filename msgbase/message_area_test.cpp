#include "msgbase/message_area.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "msgbase/area_id.h"
#include "msgbase/jam/jam_area.h"
#include "platform/dos_clock.h"
#include "testing/fake_area.h"
#include "testing/fake_host.h"
#include "testing/syscall_faults.h"
#include "testing/temp_dir.h"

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

// One area of each format, created and opened in a directory of its own, with an
// Ezycom last-read file that holds user 1's record, as the BBS makes it.
struct MadeArea {
  testing::TempDir dir;
  testing::FakeHost host;
  std::unique_ptr<ScopedHost> scoped;
  std::unique_ptr<MessageArea> area;
};

struct Format {
  const char* name;
  std::string (*id)(const testing::TempDir& dir);
};

const Format kFormats[] = {
    {"JAM", [](const testing::TempDir& dir) { return "J" + (dir / "general"); }},
    {"Squish", [](const testing::TempDir& dir) { return "S" + (dir / "echo"); }},
    {"*.MSG",
     [](const testing::TempDir& dir) {
       dir.MakeDirectory("mail");
       return "F" + (dir / "mail") + "/";
     }},
    {"Hudson", [](const testing::TempDir& dir) { return "H001" + dir.path(); }},
    {"Ezycom", [](const testing::TempDir& dir) { return "E0001" + dir.path(); }},
};

void Make(const Format& format, MadeArea& made) {
  made.dir.WriteFile("LastComb.Bbs", std::string(2 * 2124, '\0'));
  made.host.variables["HNOTE_EZYCOM_SYSTEM_DIR"] = made.dir.path();
  made.scoped = std::make_unique<ScopedHost>(made.host);
  ASSERT_TRUE(MakeArea(made.area, format.id(made.dir)));
  ASSERT_EQ(made.area->CreateArea(0, 0), kStatusOk);
  ASSERT_EQ(made.area->OpenArea(), kStatusOk);
  EXPECT_EQ(made.area->LastStatus(), kStatusOk);
}

// A last-read store that cannot write says so in every format, with the call that
// failed; the next store that works clears it.
TEST(LastStatusTest, AFailedLastReadStoreIsToldInEveryFormat) {
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    MadeArea made;
    Make(format, made);
    MessageArea& area = *made.area;
    {
      testing::SyscallFaults faults;
      faults.FailNth(testing::Call::kWrite, 1, ENOSPC, testing::kAlways);
      area.StoreLastRead(1, 7);
    }
    EXPECT_EQ(area.LastStatus(), kDiskWriteError);
    EXPECT_EQ(area.LastFailure().call, "write");
    EXPECT_NE(area.LastFailure().Text().find("No space left on device"), std::string::npos)
        << area.LastFailure().Text();
    // The account is the area's own: a later failure elsewhere does not replace it.
    NoteSystemFailure("open", "/srv/elsewhere", EACCES);
    EXPECT_EQ(area.LastFailure().call, "write");
    area.StoreLastRead(1, 7);
    EXPECT_EQ(area.LastStatus(), kStatusOk);
    EXPECT_TRUE(area.LastFailure().empty()) << area.LastFailure().Text();
    EXPECT_EQ(area.FetchLastRead(1), 7);
  }
}

// Closing tells a file whose close failed (what the system had not written may be
// lost); *.MSG keeps no file open between operations.
TEST(LastStatusTest, AFailedCloseIsToldInEveryFormatThatKeepsFilesOpen) {
  for (const Format& format : kFormats) {
    if (std::string(format.name) == "*.MSG") continue;
    SCOPED_TRACE(format.name);
    MadeArea made;
    Make(format, made);
    Status closed = kStatusOk;
    {
      testing::SyscallFaults faults;
      faults.FailNth(testing::Call::kClose, 1, EIO, testing::kAlways);
      closed = made.area->CloseArea();
    }
    EXPECT_EQ(closed, kDiskWriteError);
    EXPECT_EQ(made.area->LastStatus(), closed);
    EXPECT_EQ(made.area->LastFailure().call, "close");
  }
}

// A rewrite or a delete with no message loaded changes nothing, and says so: a caller
// that checks LastStatus never takes it for done.
TEST(LastStatusTest, AChangeWithNothingLoadedFailsInEveryFormat) {
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    MadeArea made;
    Make(format, made);
    MessageArea& area = *made.area;
    area.RewriteHeader();
    EXPECT_NE(area.LastStatus(), kStatusOk) << "RewriteHeader";
    area.DeleteMessage();
    EXPECT_NE(area.LastStatus(), kStatusOk) << "DeleteMessage";
  }
}

// A save whose write fails is taken back, and the taking back may fail for another
// reason (here the disk turned read-only): the save tells its own failure, with its
// own account, never the clean-up's.
TEST(LastStatusTest, ASaveTellsItsOwnFailureNotTheTakingBacks) {
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    MadeArea made;
    Make(format, made);
    MessageArea& area = *made.area;
    area.BeginMessage();
    area.PutSender("Ann");
    area.PutRecipient("Bob");
    area.PutTopic("Hi");
    area.PutDateText("12-25-26");
    area.PutTimeText("12:00");
    area.AppendLine("Hello");
    Status saved = kStatusOk;
    {
      testing::SyscallFaults faults;
      faults.FailNth(testing::Call::kWrite, 1, ENOSPC);
      faults.FailNth(testing::Call::kWrite, 2, EROFS, testing::kAlways);
      saved = area.SaveMessage();
    }
    EXPECT_EQ(saved, kDiskWriteError);
    EXPECT_EQ(area.LastStatus(), saved);
    EXPECT_EQ(area.LastFailure().error, ENOSPC) << area.LastFailure().Text();
  }
}

// A failure the format finds itself carries no account, whatever failed before it on
// this thread; the operation after it starts clean.
TEST(LastStatusTest, AFormatsOwnFindingCarriesNoOtherCallsAccount) {
  MadeArea made;
  Make(kFormats[0], made);
  MessageArea& area = *made.area;
  NoteSystemFailure("open", "/srv/elsewhere", EACCES);
  area.RewriteHeader();  // nothing is loaded
  EXPECT_EQ(area.LastStatus(), kJamNotLoaded);
  EXPECT_TRUE(area.LastFailure().empty()) << area.LastFailure().Text();
  area.SeekFrom(1);
  area.LoadHeader();  // an empty area has no message 1
  EXPECT_EQ(area.LastStatus(), kJamNoMessage);
  EXPECT_EQ(area.LastStatus(), area.HeaderStatus());
  EXPECT_EQ(area.CloseArea(), kStatusOk);
  EXPECT_EQ(area.LastStatus(), kStatusOk);
}

// A text read that fails after the load keeps the read's account with TextStatus,
// however much fails on the thread after it.
TEST(LastStatusTest, ATextThatCannotBeReadKeepsTheReadsAccount) {
  MadeArea made;
  Make(kFormats[0], made);
  MessageArea& area = *made.area;
  area.BeginMessage();
  area.PutRecipient("Sam");
  area.AppendLine("Hello");
  ASSERT_EQ(area.SaveMessage(), kStatusOk);
  area.SeekFrom(1);
  area.LoadHeader();
  ASSERT_EQ(area.HeaderStatus(), kStatusOk);
  area.RewindText();
  {
    testing::SyscallFaults faults;
    faults.FailNth(testing::Call::kRead, 1, EIO, testing::kAlways);
    EXPECT_EQ(area.NextTextChar(), '\0');
  }
  NoteSystemFailure("open", "/srv/elsewhere", EACCES);
  EXPECT_EQ(area.TextStatus(), kDiskReadError);
  EXPECT_EQ(area.TextFailure().call, "read");
  EXPECT_EQ(area.LastStatus(), kDiskReadError);
  EXPECT_EQ(area.LastFailure().call, "read");
  area.LoadHeader();
  EXPECT_EQ(area.TextStatus(), kStatusOk);
  EXPECT_TRUE(area.TextFailure().empty());
}

// Two areas failing at once on two threads (as a news server's sessions do) each keep
// the account of their own failed call.
TEST(LastStatusTest, AreasOnTwoThreadsKeepTheirOwnAccounts) {
  MadeArea first, second;
  Make(kFormats[0], first);
  Make(kFormats[0], second);
  // A directory where the last-read file should be: every store fails on it.
  for (MadeArea* made : {&first, &second}) {
    std::filesystem::remove(made->dir / "general.jlr");
    made->dir.MakeDirectory("general.jlr");
  }
  auto run = [](MadeArea& made, std::string* wrong) {
    for (int i = 0; i < 200 && wrong->empty(); ++i) {
      made.area->StoreLastRead(1, i);
      const SystemFailure& account = made.area->LastFailure();
      if (made.area->LastStatus() == kStatusOk || account.path.rfind(made.dir.path(), 0) != 0) {
        *wrong = "status " + std::to_string(made.area->LastStatus()) + ": " + account.Text();
      }
    }
  };
  std::string first_wrong, second_wrong;
  std::thread other([&] { run(second, &second_wrong); });
  run(first, &first_wrong);
  other.join();
  EXPECT_EQ(first_wrong, "");
  EXPECT_EQ(second_wrong, "");
}

}  // namespace
}  // namespace hnote
