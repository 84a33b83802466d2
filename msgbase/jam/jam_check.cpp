/*
 * Checks the header, text and index files of one area against each other and reports each break as
 * a finding, so a damaged area still ends with kStatusOk. Run settles first whether there is a
 * base header and an index at all, then reads the index twice. The first pass collects the records
 * that share a header; the second checks each message and gathers the extent of its text. The
 * overlap of texts and the count of active messages are judged last, since both need the whole
 * second pass.
 */
#include "msgbase/jam/jam_check.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "msgbase/jam/jam_area.h"
#include "msgbase/jam/jam_pack.h"
#include "msgbase/jam/jam_records.h"
#include "platform/dos_path.h"
#include "support/crc32.h"
#include "support/file_access.h"
#include "support/text.h"

namespace hnote {

namespace {

using check::Num;

// Index records read at a time.
constexpr int64_t kIndexBlock = 8000;

// The breaks that can repeat once per index record, told a few of each kind.
enum class Break {
  kNoHeaderPlace,
  kSharedHeader,
  kUnreadableHeader,
  kNoSignature,
  // A break from here on leaves the rest of the message to be checked; each of the four above ends
  // the work on its record.
  kWrongNumber,
  kSubfieldsPastFile,
  kSubfieldOverrun,
  kWrongChecksum,
  kTextPastFile,
  kSharedText,
};

// Sorts by a 32-bit key in linear time, keeping the order of equal keys.
template <typename T, typename Key>
void SortByKey(std::vector<T>& items, Key key) {
  // Items already in order cost one scan and no second buffer.
  if (std::is_sorted(items.begin(), items.end(),
                     [&](const T& a, const T& b) { return key(a) < key(b); })) {
    return;
  }
  std::vector<T> other(items.size());
  // Four passes, lowest byte first. Each pass keeps the order of equal bytes, so the order made by
  // the lower bytes survives the passes over the higher ones.
  for (int shift = 0; shift < 32; shift += 8) {
    // The count of byte b goes into slot b + 1, so that after the running sum starts[b] is the
    // first place for b. Bytes 1, 0, 1 give counts 0, 1, 2 and sums 0, 1, 3: the 0 goes to place
    // 0, the 1s to places 1 and 2.
    std::array<std::size_t, 257> starts{};
    for (const T& item : items) ++starts[((key(item) >> shift) & 0xFF) + 1];
    for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
    for (const T& item : items) other[starts[(key(item) >> shift) & 0xFF]++] = item;
    items.swap(other);
  }
}

// Walks the index in blocks: visit(k, record) for each whole record; false when a
// block could not be read whole (from record *bad on).
template <typename Visit>
bool WalkIndex(check::File& jdx, int64_t records, int64_t* bad, Visit visit) {
  std::vector<uint8_t> block(static_cast<std::size_t>(kIndexBlock * JamIndexRecord::kSize));
  for (int64_t first = 0; first < records; first += kIndexBlock) {
    const int64_t wanted = std::min(kIndexBlock, records - first);
    const std::size_t got = jdx.ReadAt(
        first * static_cast<int64_t>(JamIndexRecord::kSize),
        std::span(block).first(static_cast<std::size_t>(wanted) * JamIndexRecord::kSize));
    // The division drops a record that was read in part: 20 bytes are two records.
    const int64_t in_block = std::min(static_cast<int64_t>(got / JamIndexRecord::kSize), wanted);
    for (int64_t i = 0; i < in_block; ++i) {
      JamIndexRecord r;
      DecodeJamIndexRecord(std::span(block).subspan(static_cast<std::size_t>(i) * 8), r);
      visit(first + i, r);
    }
    // The records before the bad one have been visited by now.
    if (in_block < wanted) {
      *bad = first + in_block;
      return false;
    }
  }
  return true;
}

// Both fields must say so. An offset of -1 beside a real checksum is no deletion and is reported
// as a place where no header can be.
bool IsDeleted(const JamIndexRecord& r) { return r.NameCrc == kJamNoCrc && r.HeaderOffset == -1; }

// Memory: a few bytes per index record that points at a header (to find headers that
// two records share) and per text (to find texts that overlap), sorted in linear time;
// nothing for deleted or broken records, and a bounded number of findings per kind.
class Checker {
 public:
  Checker(std::string_view prefix, std::vector<CheckFinding>& findings)
      : prefix_(prefix), findings_(findings) {}

  Status Run() {
    // Without a header file the open status goes back to the caller and no finding is added.
    if (const Status s = jhr_.Open(Path(kJamHeaderExt)); s != kStatusOk) return s;
    if (!CheckBaseHeader() || !OpenFiles()) return kStatusOk;
    CheckSizes();
    // Must come before the walk below, where CheckMessage uses up shared_ in record order.
    FindSharedHeaders();
    int64_t bad = 0;
    const bool whole = WalkIndex(jdx_, records_, &bad,
                                 [&](int64_t k, const JamIndexRecord& r) { CheckMessage(k, r); });
    // FindSharedHeaders stops at an unreadable block without a word; the finding is made here,
    // once.
    if (!whole) findings_.Add(jdx_.Path(), "cannot be read from record " + Num(bad));
    CheckSharedTexts();
    // CheckSharedTexts is the last to add findings that have a Break kind; the count below is
    // added without one.
    findings_.Finish();
    CheckActiveCount();
    TakeIoResult();
    return kStatusOk;
  }

 private:
  std::string Path(std::string_view ext) const { return prefix_ + std::string(ext); }

  // False when the header file holds no base header to check the rest against.
  bool CheckBaseHeader() {
    std::array<uint8_t, JamBaseHeader::kSize> bytes{};
    const std::size_t got = jhr_.ReadAt(0, bytes);
    // Only the bytes that were read are decoded, so a short file fails here and its missing fields
    // are not taken for zeros.
    if (!DecodeJamBaseHeader(std::span(bytes.data(), got), base_)) {
      findings_.Add(jhr_.Path(), "the base header is cut short (" + Num(jhr_.Size()) + " bytes)");
      return false;
    }
    if (base_.Signature != kJamSignature) {
      findings_.Add(jhr_.Path(), "the base header does not start with \"JAM\\0\"");
      return false;
    }
    // This is told, but does not end the check.
    if (JamPackCommitted(base_)) {
      findings_.Add(jhr_.Path(),
                    "a pack was stopped while it moved its new files in: the next program of ours "
                    "that opens the area (msgbase repair, list ...) finishes it");
    }
    return true;
  }

  // False without an index, which everything else is checked through.
  bool OpenFiles() {
    // The check goes on without a text file; the tests for Size() >= 0 in CheckText belong to this
    // case.
    if (jdt_.Open(Path(kJamTextExt)) != kStatusOk) {
      findings_.Add(jdt_.Path(), "the text file is missing or unreadable");
    }
    if (jdx_.Open(Path(kJamIndexExt)) != kStatusOk) {
      findings_.Add(jdx_.Path(), "the index file is missing or unreadable");
      return false;
    }
    // Whole records only: 76 bytes give 9 records, and CheckSizes reports the 4 bytes left over.
    records_ = jdx_.Size() / static_cast<int64_t>(JamIndexRecord::kSize);
    return true;
  }

  void CheckSizes() {
    // Offsets are signed 32-bit: what lies from 2 GB on is out of every reader's reach.
    for (const check::File* f : {&jhr_, &jdt_, &jdx_}) {
      if (f->Size() >= kJamOffsetLimit) {
        findings_.Add(f->Path(), "the file is 2 GB or larger: what lies beyond cannot be reached");
      }
    }
    // An index at or over the limit already has its finding from the loop above.
    if (jdx_.Size() < kJamOffsetLimit &&
        jdx_.Size() % static_cast<int64_t>(JamIndexRecord::kSize) != 0) {
      findings_.Add(jdx_.Path(), "the size " + Num(jdx_.Size()) +
                                     " is not a multiple of 8: the last record is torn");
    }
    const std::string jlr_path = Path(kJamLastReadExt);
    check::File jlr;
    // A last-read file that is missing or does not open gives no finding.
    if (FileExists(jlr_path) && jlr.Open(jlr_path) == kStatusOk &&
        jlr.Size() % static_cast<int64_t>(JamLastReadRecord::kSize) != 0) {
      findings_.Add(jlr.Path(), "the size " + Num(jlr.Size()) + " is not a multiple of 16");
    }
  }

  // The offset must lie behind the base header, and the fixed part of the message header must fit
  // in the file. Subfields are not counted here. The sum is 64-bit, as an offset close to 2 GB
  // would overflow 32 bits.
  bool HeaderPlace(const JamIndexRecord& r) const {
    return r.HeaderOffset >= static_cast<int32_t>(JamBaseHeader::kSize) &&
           r.HeaderOffset + int64_t{JamMessageHeader::kSize} <= jhr_.Size();
  }
  // Widened first, so a base number near the top of 32 bits does not wrap.
  int64_t NumberOf(int64_t k) const { return int64_t{base_.BaseNumber} + k; }
  std::string What(int64_t k) const {
    return "index record " + Num(k) + " (message " + Num(NumberOf(k)) + ")";
  }

  // The headers that more than one record points at: each later record is named with
  // the first one.
  void FindSharedHeaders() {
    struct Pointer {
      uint32_t offset, record;
    };
    std::vector<Pointer> pointers;
    int64_t bad = 0;
    WalkIndex(jdx_, records_, &bad, [&](int64_t k, const JamIndexRecord& r) {
      if (!IsDeleted(r) && HeaderPlace(r)) {
        pointers.push_back({static_cast<uint32_t>(r.HeaderOffset), static_cast<uint32_t>(k)});
      }
    });
    // The sort is stable, so the first pointer of a run with equal offsets is the lowest index
    // record.
    SortByKey(pointers, [](const Pointer& p) { return p.offset; });
    for (std::size_t i = 1; i < pointers.size(); ++i) {
      std::size_t first = i - 1;
      // Takes the rest of a run, leaving i on the first pointer of the next; the loop's own ++i
      // then makes that one the new first. For offsets A A B B, i stops at 2, goes on to 3, and
      // first becomes 2.
      while (i < pointers.size() && pointers[i].offset == pointers[first].offset) {
        shared_.push_back({pointers[i].record, pointers[first].record});
        ++i;
      }
    }
    SortByKey(shared_, [](const Sharing& p) { return p.record; });
  }

  // One index record against the header it points at, and that header's text.
  void CheckMessage(int64_t k, const JamIndexRecord& r) {
    if (IsDeleted(r)) return;
    const int64_t number = NumberOf(k);
    if (!HeaderPlace(r)) {
      findings_.Add(Break::kNoHeaderPlace, jdx_.Path(), [&] {
        return What(k) + " points at offset " + Num(r.HeaderOffset) + ", where no header can be";
      });
      return;
    }
    // One cursor is enough because the walk goes up by record and shared_ holds only records that
    // pass the two tests above.
    if (next_shared_ < shared_.size() && shared_[next_shared_].record == k) {
      // The cursor moves here and not in the lambda, so it advances whether or not Add calls that.
      const uint32_t first = shared_[next_shared_++].first;
      findings_.Add(Break::kSharedHeader, jdx_.Path(), [&] {
        return What(k) + " points at the header of index record " + Num(first);
      });
      // A shared header is checked and counted once, for its first record; otherwise its text
      // would also be found to overlap itself.
      return;
    }
    const std::size_t header_got = jhr_.ReadAt(r.HeaderOffset, block_);
    JamMessageHeader h;
    if (!DecodeJamMessageHeader(std::span(block_.data(), header_got), h)) {
      findings_.Add(Break::kUnreadableHeader, jhr_.Path(),
                    [&] { return "the header of " + What(k) + " cannot be read"; });
      return;
    }
    if (h.Signature != kJamSignature) {
      findings_.Add(Break::kNoSignature, jhr_.Path(), [&] {
        return "no \"JAM\\0\" header at offset " + Num(r.HeaderOffset) + " (" + What(k) + ")";
      });
      return;
    }
    if (int64_t{h.Number} != number) {
      findings_.Add(Break::kWrongNumber, jhr_.Path(), [&] {
        return "the header at offset " + Num(r.HeaderOffset) + " says message " + Num(h.Number) +
               " where " + What(k) + " points at it";
      });
    }
    if (r.HeaderOffset + int64_t{JamMessageHeader::kSize} + h.SubfieldLength > jhr_.Size()) {
      findings_.Add(Break::kSubfieldsPastFile, jhr_.Path(), [&] {
        return "the subfields of message " + Num(number) + " run past the end of the file";
      });
    }
    // Also done when the subfields run past the file: those that are there can still be compared.
    CheckSubfields(k, r, h, header_got);
    CheckText(k, h);
    if ((h.Attributes & kJamDeleted) == 0) ++active_;
  }

  void CheckSubfields(int64_t k, const JamIndexRecord& r, const JamMessageHeader& h,
                      std::size_t header_got) {
    const int64_t number = NumberOf(k);
    std::string recipient;
    // Relies on CheckMessage having decoded a whole header: a header_got below the header's size
    // would wrap to a huge length.
    const JamSubfieldWalk walk =
        WalkJamSubfields(std::span<const uint8_t>(block_).subspan(
                             JamMessageHeader::kSize, header_got - JamMessageHeader::kSize),
                         h.SubfieldLength, [&](uint16_t id, std::string_view data) {
                           // The last recipient wins when there are several; with none, the
                           // checksum of an empty name is compared.
                           if (id == kJamRecipientName) recipient = std::string(data);
                         });
    if (walk == JamSubfieldWalk::kOverrun) {
      findings_.Add(Break::kSubfieldOverrun, jhr_.Path(), [&] {
        return "a subfield of message " + Num(number) + " runs past its header's subfield length";
      });
    }
    if (JamNameCrc(recipient) != r.NameCrc) {
      findings_.Add(Break::kWrongChecksum, jdx_.Path(), [&] {
        return What(k) + " has the checksum of another name than the recipient's";
      });
    }
  }

  void CheckText(int64_t k, const JamMessageHeader& h) {
    // In 64 bits, offset 6 and length 0xFFFFFFFF end at 4294967301; in 32 bits they would wrap to
    // 5 and seem to fit.
    const int64_t text_end = int64_t{h.TextOffset} + h.TextLength;
    if (jdt_.Size() >= 0 && text_end > jdt_.Size()) {
      findings_.Add(Break::kTextPastFile, jdt_.Path(), [&] {
        return "the text of message " + Num(NumberOf(k)) + " runs past the end of the file";
      });
    }
    // Empty texts and those that start past the end cannot overlap anything. Others are cut to the
    // file: offset 6 and length 1000 in 12 bytes become 6 to 12.
    if (jdt_.Size() >= 0 && h.TextLength > 0 && h.TextOffset < jdt_.Size()) {
      texts_.push_back({h.TextOffset, static_cast<uint32_t>(std::min(text_end, jdt_.Size())),
                        static_cast<uint32_t>(k)});
    }
  }

  // Texts that overlap: a later save would otherwise be read as part of an older text,
  // or two messages show one text.
  void CheckSharedTexts() {
    SortByKey(texts_, [](const Text& t) { return t.start; });
    uint32_t reach = 0;
    int64_t reach_record = -1;
    // Each text is compared with the one that reaches furthest so far, not just its neighbour, so
    // a short text in between hides nothing. With 0-6, 0-6, 3-8 and 8-12, the second and third lie
    // in the first; the third then moves reach to 8, and the fourth only touches it.
    for (const Text& t : texts_) {
      if (reach_record >= 0 && t.start < reach) {
        findings_.Add(Break::kSharedText, jdt_.Path(), [&] {
          return "the text of message " + Num(NumberOf(t.record)) +
                 " lies in the text of message " + Num(NumberOf(reach_record));
        });
      }
      if (reach_record < 0 || t.end > reach) {
        reach = t.end;
        reach_record = t.record;
      }
    }
  }

  void CheckActiveCount() {
    // Messages that CheckMessage gave up on are not in active_, so a single broken header can lead
    // to this finding too.
    if (active_ != base_.ActiveCount) {
      findings_.Add(jhr_.Path(), "the base header counts " + Num(base_.ActiveCount) +
                                     " active messages, the index " + Num(active_));
    }
  }

  struct Sharing {
    uint32_t record, first;  // a record and the first one pointing at its header
  };
  struct Text {
    uint32_t start, end, record;
  };

  const std::string prefix_;
  check::Findings findings_;
  check::File jhr_, jdt_, jdx_;
  JamBaseHeader base_;
  int64_t records_ = 0;
  std::vector<Sharing> shared_;  // by record
  std::size_t next_shared_ = 0;
  std::vector<Text> texts_;
  int64_t active_ = 0;
  // Refilled for each message; CheckSubfields reads the subfields that CheckMessage left here.
  std::array<uint8_t, kJamHeaderBlock> block_{};
};

}  // namespace

Status CheckJamArea(std::string_view location, std::vector<CheckFinding>& findings) {
  // Refused before any file is opened.
  if (location.size() > kJamLocationMax) return kDosPathNotFound;
  ScopedListingCache listings;
  return Checker(location, findings).Run();
}

}  // namespace hnote
