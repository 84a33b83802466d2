/*
 * Tests how an area object is made, opened, closed and destroyed, and how failures are put into
 * words. The first group swaps in a factory whose fake areas log their calls, so the order of
 * steps can be compared as a list of strings. The table tests use the real formats instead,
 * checking lookup by letter and the names of statuses. The final test opens a real directory for
 * writing and checks what is said when an area cannot be opened.
 */
#include "msgbase/area_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "msgbase/area_factory.h"
#include "msgbase/format_table.h"
#include "msgbase/opened_area.h"
#include "support/text.h"
#include "testing/fake_area.h"
#include "testing/temp_dir.h"

namespace hnote {
namespace {

using testing::FakeArea;
using testing::FakeAreaScript;

// Makes a recording area for the letter T only, as a format would for its own letter.
class AreaIdTest : public ::testing::Test {
 protected:
  // Declared before factory_, whose lambda reaches them through this: members are destroyed in
  // reverse order, so the factory is taken out before the lists it writes to are gone.
  std::vector<std::string> calls_;
  std::vector<char> letters_;
  FakeAreaScript script_;
  ScopedAreaFactory factory_{[this](char letter) -> std::unique_ptr<MessageArea> {
    // Noted before the letter is judged, so refused letters are listed too.
    letters_.push_back(letter);
    if (letter != 'T') return nullptr;
    return std::make_unique<FakeArea>(&calls_, script_);
  }};
};

TEST_F(AreaIdTest, LetterInAnyCaseAndLocationAsWritten) {
  std::unique_ptr<MessageArea> area;
  ASSERT_TRUE(MakeArea(area, "tC:\\Jam\\General"));
  ASSERT_TRUE(MakeArea(area, "TC:\\Jam\\General"));
  // Both ids reach the factory with a capital T, so the upper-casing happens before it is called.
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
  // An id of 201 characters loses 72 of them, while one of 129 just fits: the letter does not
  // count towards the 128.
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
    // Starts with an object in place, so the null afterwards shows that a failed open empties the
    // reference. It gets no call list, which keeps its own destruction out of calls_.
    std::unique_ptr<MessageArea> area = std::make_unique<FakeArea>(nullptr);
    EXPECT_FALSE(OpenAreaById(area, id)) << id;
    EXPECT_EQ(area, nullptr) << id;
  }
  EXPECT_TRUE(calls_.empty());
}

TEST_F(AreaIdTest, OpenFailureDestroysWithoutClosing) {
  // Set before the area is made, because the factory reads script_ when it is called.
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
    // A failing close still ends in Destroy, so the result is what tells the caller of the
    // failure.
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
  // Throws in place of making, so false has to come from the handler in MakeArea() and not from a
  // null result.
  ScopedAreaFactory factory([](char) -> std::unique_ptr<MessageArea> { throw std::bad_alloc(); });
  std::unique_ptr<MessageArea> area;
  EXPECT_FALSE(OpenAreaById(area, "Tbase"));
  EXPECT_EQ(area, nullptr);
}

// Every row of the format table is reachable by its letter in either case, makes an
// area of its own, and letters no row has make nothing.
TEST(FormatTableTest, EveryRowIsMadeByItsLetter) {
  ASSERT_FALSE(AreaFormats().empty());
  for (const AreaFormat& format : AreaFormats()) {
    SCOPED_TRACE(format.name);
    // Compares addresses: the lookup has to give the table's own row, not an equal copy.
    EXPECT_EQ(FindAreaFormat(format.letter), &format);
    EXPECT_EQ(FindAreaFormat(LowerChar(format.letter)), &format);
    std::unique_ptr<MessageArea> area;
    EXPECT_TRUE(MakeArea(area, std::string(1, LowerChar(format.letter)) + "somewhere"));
    EXPECT_NE(area, nullptr);
    EXPECT_NE(FormatLetterList().find(std::string(1, format.letter) + " " + format.name),
              std::string::npos);
    // Each of the format's own statuses has one name, found by its number.
    EXPECT_FALSE(format.status_names.empty());
    for (const FormatStatusName& entry : format.status_names) {
      EXPECT_STREQ(FormatStatusNameOf(format, entry.status), entry.name) << entry.status;
    }
  }
  // F and X serve the tests below as a known and an unknown letter.
  EXPECT_NE(FindAreaFormat('F'), nullptr);
  EXPECT_EQ(FindAreaFormat('X'), nullptr);
  std::unique_ptr<MessageArea> area;
  EXPECT_FALSE(MakeArea(area, "X/srv/bbs"));
  EXPECT_FALSE(MakeArea(area, ""));
}

// A failure is told with the format's own name for its status where it has one, else
// the system's, and the system's reason when a call failed.
TEST(FormatTableTest, FailuresNameTheFormatsOwnStatuses) {
  const AreaFormat* msgdir = FindAreaFormat('F');
  ASSERT_NE(msgdir, nullptr);
  const FailureWatch watch;
  // The same number with and without the format: 1003 gets its explanation from the format's
  // names, and without them stands bare.
  EXPECT_EQ(FailureText("save", 1003, msgdir),
            "cannot save: status 1003 (31999, the last message number, is taken)");
  EXPECT_EQ(FailureText("save", 1003), "cannot save: status 1003");
  EXPECT_EQ(FailureText("save", kDosAccessDenied, msgdir), "cannot save: status 5 (access denied)");
  NoteSystemFailure("open", "/srv/7.msg", EACCES);
  EXPECT_EQ(StatusReport(kDosAccessDenied, msgdir),
            "status 5 (access denied): open /srv/7.msg: Permission denied");
}

// OpenedArea says why an area is not open, and never creates one for reading.
TEST(OpenedAreaTest, FailuresSayWhy) {
  testing::TempDir dir;
  // The slash binds tighter than the plus, so the letter goes in front of the finished path.
  const std::string missing = "F" + dir / "missing";
  OpenedArea unknown = OpenedArea::ForReading("X" + dir.path());
  EXPECT_FALSE(unknown.IsOpen());
  EXPECT_EQ(unknown.Failure(),
            "cannot open area X" + dir.path() + ": no message base format has the letter X");
  OpenedArea absent = OpenedArea::ForReading(missing);
  EXPECT_FALSE(absent.IsOpen());
  EXPECT_EQ(absent.Failure(), "cannot open area " + missing + ": no such area (find " +
                                  dir / "missing" + ": No such file or directory)");
  EXPECT_FALSE(dir.Exists("missing"));

  // A small f has to lead to the row of the capital letter, and this directory exists, unlike the
  // one above.
  OpenedArea writing = OpenedArea::ForWriting("f" + dir.path());
  ASSERT_TRUE(writing.IsOpen()) << writing.Failure();
  EXPECT_EQ(writing.format(), FindAreaFormat('F'));
  EXPECT_TRUE(writing.Close());
  EXPECT_FALSE(writing.IsOpen());
}

}  // namespace
}  // namespace hnote
