#include "msgbase/jam/jam_check.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>

#include "msgbase/jam/jam_area.h"
#include "msgbase/jam/jam_pack.h"
#include "msgbase/jam/jam_records.h"
#include "platform/dos_path.h"
#include "support/crc32.h"
#include "support/file_access.h"
#include "support/text.h"

namespace hnote {

namespace {

// One file of the area, opened for reading only.
struct CheckedFile {
  std::string name;
  FileVar file;
  int64_t size = -1;  // -1: missing or unreadable
};

bool OpenForCheck(std::string_view path, CheckedFile& f) {
  f.name = std::string(path);
  AssignFile(f.file, path);
  SetOpenMode(kOpenReadDenyNone);
  if (!OpenShared(f.file, 1)) return false;
  f.size = FileSizeOf(f.file);
  TakeIoResult();
  return f.size >= 0;
}

uint16_t ReadFrom(FileVar& file, int64_t offset, std::span<uint8_t> out) {
  uint16_t got = 0;
  if (offset < 0 || offset > kJamOffsetLimit || !SeekFile(file, static_cast<int32_t>(offset))) {
    TakeIoResult();
    return 0;
  }
  if (!ReadBlock(file, out.data(), static_cast<uint16_t>(out.size()), &got)) return 0;
  return got;
}

std::string Num(int64_t n) { return std::to_string(n); }

// Index records read at a time.
constexpr int64_t kIndexBlock = 8000;
// Findings told one by one for each kind of break; the rest are counted, so that an
// index of millions of broken records gives a report a sysop can read, in bounded memory.
constexpr int64_t kFindingsOfAKind = 20;

enum class Break {
  kNoHeaderPlace,
  kSharedHeader,
  kUnreadableHeader,
  kNoSignature,
  kWrongNumber,
  kSubfieldsPastFile,
  kSubfieldOverrun,
  kWrongChecksum,
  kTextPastFile,
  kSharedText,
  kCount,
};

class Report {
 public:
  explicit Report(std::vector<CheckFinding>& findings) : findings_(findings) {}
  void Add(const std::string& file, std::string problem) {
    findings_.push_back({file, std::move(problem)});
  }
  // One break of a kind: told while there are few of that kind, counted after.
  void Add(Break kind, const std::string& file, const std::function<std::string()>& problem) {
    Kind& k = kinds_[static_cast<std::size_t>(kind)];
    if (k.seen++ >= kFindingsOfAKind) return;
    std::string text = problem();
    if (k.seen == 1) k.first = {file, text};
    Add(file, std::move(text));
  }
  // The breaks of each kind that were only counted.
  void Finish() {
    for (const Kind& k : kinds_) {
      if (k.seen > kFindingsOfAKind) {
        Add(k.first.file,
            "and " + Num(k.seen - kFindingsOfAKind) + " more like: " + k.first.problem);
      }
    }
  }

 private:
  struct Kind {
    int64_t seen = 0;
    CheckFinding first;
  };
  std::vector<CheckFinding>& findings_;
  std::array<Kind, static_cast<std::size_t>(Break::kCount)> kinds_{};
};

// Sorts by a 32-bit key in linear time, keeping the order of equal keys.
template <typename T, typename Key>
void SortByKey(std::vector<T>& items, Key key) {
  if (std::is_sorted(items.begin(), items.end(),
                     [&](const T& a, const T& b) { return key(a) < key(b); })) {
    return;
  }
  std::vector<T> other(items.size());
  for (int shift = 0; shift < 32; shift += 8) {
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
bool WalkIndex(CheckedFile& jdx, int64_t records, int64_t* bad, Visit visit) {
  std::vector<uint8_t> block(static_cast<std::size_t>(kIndexBlock * JamIndexRecord::kSize));
  for (int64_t first = 0; first < records; first += kIndexBlock) {
    const int64_t wanted = std::min(kIndexBlock, records - first);
    const uint16_t got =
        ReadFrom(jdx.file, first * static_cast<int64_t>(JamIndexRecord::kSize),
                 std::span(block).first(static_cast<std::size_t>(wanted) * JamIndexRecord::kSize));
    const int64_t in_block = std::min<int64_t>(got / JamIndexRecord::kSize, wanted);
    for (int64_t i = 0; i < in_block; ++i) {
      JamIndexRecord r;
      DecodeJamIndexRecord(std::span(block).subspan(static_cast<std::size_t>(i) * 8), r);
      visit(first + i, r);
    }
    if (in_block < wanted) {
      *bad = first + in_block;
      return false;
    }
  }
  return true;
}

bool IsDeleted(const JamIndexRecord& r) { return r.NameCrc == kJamNoCrc && r.HeaderOffset == -1; }

}  // namespace

// Memory: a few bytes per index record that points at a header (to find headers that
// two records share) and per text (to find texts that overlap), sorted in linear time;
// nothing for deleted or broken records, and a bounded number of findings per kind.
Status CheckJamArea(std::string_view location, std::vector<CheckFinding>& findings) {
  if (location.size() > kJamLocationMax) return kDosPathNotFound;
  ScopedListingCache listings;
  const std::string prefix(location);
  CheckedFile jhr, jdt, jdx, jlr;
  if (!OpenForCheck(prefix + ".jhr", jhr)) {
    const auto status = static_cast<Status>(LastIoStatus());
    return status != kStatusOk ? status : kDosFileNotFound;
  }
  Report report(findings);

  std::array<uint8_t, JamBaseHeader::kSize> base_bytes{};
  JamBaseHeader base;
  const uint16_t base_got = ReadFrom(jhr.file, 0, base_bytes);
  if (!DecodeJamBaseHeader(std::span(base_bytes.data(), base_got), base)) {
    report.Add(jhr.name, "the base header is cut short (" + Num(jhr.size) + " bytes)");
    return kStatusOk;
  }
  if (base.Signature != kJamSignature) {
    report.Add(jhr.name, "the base header does not start with \"JAM\\0\"");
    return kStatusOk;
  }
  if (JamPackCommitted(base)) {
    report.Add(jhr.name,
               "a pack was stopped while it moved its new files in: the next program of ours "
               "that opens the area (msgbase repair, list ...) finishes it");
  }
  if (!OpenForCheck(prefix + ".jdt", jdt)) {
    report.Add(jdt.name, "the text file is missing or unreadable");
  }
  if (!OpenForCheck(prefix + ".jdx", jdx)) {
    report.Add(jdx.name, "the index file is missing or unreadable");
    return kStatusOk;
  }
  // Offsets are signed 32-bit: what lies from 2 GB on is out of every reader's reach.
  for (const CheckedFile* f : {&jhr, &jdt, &jdx}) {
    if (f->size >= kJamOffsetLimit) {
      report.Add(f->name, "the file is 2 GB or larger: what lies beyond cannot be reached");
    }
  }
  if (jdx.size < kJamOffsetLimit && jdx.size % JamIndexRecord::kSize != 0) {
    report.Add(jdx.name,
               "the size " + Num(jdx.size) + " is not a multiple of 8: the last record is torn");
  }
  if (FileExists(prefix + ".jlr") && OpenForCheck(prefix + ".jlr", jlr) &&
      jlr.size % JamLastReadRecord::kSize != 0) {
    report.Add(jlr.name, "the size " + Num(jlr.size) + " is not a multiple of 16");
  }

  const int64_t records = jdx.size / static_cast<int64_t>(JamIndexRecord::kSize);
  auto header_place = [&](const JamIndexRecord& r) {
    return r.HeaderOffset >= static_cast<int32_t>(JamBaseHeader::kSize) &&
           r.HeaderOffset + int64_t{JamMessageHeader::kSize} <= jhr.size;
  };
  auto what = [&](int64_t k) {
    return "index record " + Num(k) + " (message " + Num(int64_t{base.BaseNumber} + k) + ")";
  };

  // First the headers that more than one record points at: each later record is
  // named with the first one.
  struct Pointer {
    uint32_t offset, record;
  };
  struct Sharing {
    uint32_t record, first;  // a record and the first one pointing at its header
  };
  std::vector<Sharing> shared;  // by record
  {
    std::vector<Pointer> pointers;
    int64_t bad = 0;
    WalkIndex(jdx, records, &bad, [&](int64_t k, const JamIndexRecord& r) {
      if (!IsDeleted(r) && header_place(r)) {
        pointers.push_back({static_cast<uint32_t>(r.HeaderOffset), static_cast<uint32_t>(k)});
      }
    });
    SortByKey(pointers, [](const Pointer& p) { return p.offset; });
    for (std::size_t i = 1; i < pointers.size(); ++i) {
      std::size_t first = i - 1;
      while (i < pointers.size() && pointers[i].offset == pointers[first].offset) {
        shared.push_back({pointers[i].record, pointers[first].record});
        ++i;
      }
    }
    SortByKey(shared, [](const Sharing& p) { return p.record; });
  }

  struct Text {
    uint32_t start, end, record;
  };
  std::vector<Text> texts;
  int64_t active = 0;
  std::size_t next_shared = 0;
  std::array<uint8_t, kJamHeaderBlock> block{};
  int64_t bad = 0;
  const bool whole = WalkIndex(jdx, records, &bad, [&](int64_t k, const JamIndexRecord& r) {
    if (IsDeleted(r)) return;
    const int64_t number = int64_t{base.BaseNumber} + k;
    if (!header_place(r)) {
      report.Add(Break::kNoHeaderPlace, jdx.name, [&] {
        return what(k) + " points at offset " + Num(r.HeaderOffset) + ", where no header can be";
      });
      return;
    }
    if (next_shared < shared.size() && shared[next_shared].record == k) {
      const uint32_t first = shared[next_shared++].first;
      report.Add(Break::kSharedHeader, jdx.name,
                 [&] { return what(k) + " points at the header of index record " + Num(first); });
      return;
    }
    const uint16_t header_got = ReadFrom(jhr.file, r.HeaderOffset, block);
    JamMessageHeader h;
    if (!DecodeJamMessageHeader(std::span(block.data(), header_got), h)) {
      report.Add(Break::kUnreadableHeader, jhr.name,
                 [&] { return "the header of " + what(k) + " cannot be read"; });
      return;
    }
    if (h.Signature != kJamSignature) {
      report.Add(Break::kNoSignature, jhr.name, [&] {
        return "no \"JAM\\0\" header at offset " + Num(r.HeaderOffset) + " (" + what(k) + ")";
      });
      return;
    }
    if (int64_t{h.Number} != number) {
      report.Add(Break::kWrongNumber, jhr.name, [&] {
        return "the header at offset " + Num(r.HeaderOffset) + " says message " + Num(h.Number) +
               " where " + what(k) + " points at it";
      });
    }
    if (r.HeaderOffset + int64_t{JamMessageHeader::kSize} + h.SubfieldLength > jhr.size) {
      report.Add(Break::kSubfieldsPastFile, jhr.name, [&] {
        return "the subfields of message " + Num(number) + " run past the end of the file";
      });
    }
    std::string recipient;
    const std::size_t sub_bytes = header_got - JamMessageHeader::kSize;
    const JamSubfieldWalk walk = WalkJamSubfields(
        std::span<const uint8_t>(block.data() + JamMessageHeader::kSize, sub_bytes),
        h.SubfieldLength, [&](uint16_t id, std::string_view data) {
          if (id == kJamRecipientName) recipient = std::string(data);
        });
    if (walk == JamSubfieldWalk::kOverrun) {
      report.Add(Break::kSubfieldOverrun, jhr.name, [&] {
        return "a subfield of message " + Num(number) + " runs past its header's subfield length";
      });
    }
    if (JamNameCrc(recipient) != r.NameCrc) {
      report.Add(Break::kWrongChecksum, jdx.name, [&] {
        return what(k) + " has the checksum of another name than the recipient's";
      });
    }
    const int64_t text_end = int64_t{h.TextOffset} + h.TextLength;
    if (jdt.size >= 0 && text_end > jdt.size) {
      report.Add(Break::kTextPastFile, jdt.name, [&] {
        return "the text of message " + Num(number) + " runs past the end of the file";
      });
    }
    if (jdt.size >= 0 && h.TextLength > 0 && h.TextOffset < jdt.size) {
      texts.push_back({h.TextOffset, static_cast<uint32_t>(std::min(text_end, jdt.size)),
                       static_cast<uint32_t>(k)});
    }
    if ((h.Attributes & kJamDeleted) == 0) ++active;
  });
  if (!whole) report.Add(jdx.name, "cannot be read from record " + Num(bad));

  // Texts that overlap: a later save would otherwise be read as part of an older text,
  // or two messages show one text.
  SortByKey(texts, [](const Text& t) { return t.start; });
  uint32_t reach = 0;
  int64_t reach_record = -1;
  for (const Text& t : texts) {
    if (reach_record >= 0 && t.start < reach) {
      report.Add(Break::kSharedText, jdt.name, [&] {
        return "the text of message " + Num(int64_t{base.BaseNumber} + t.record) +
               " lies in the text of message " + Num(int64_t{base.BaseNumber} + reach_record);
      });
    }
    if (reach_record < 0 || t.end > reach) {
      reach = t.end;
      reach_record = t.record;
    }
  }
  report.Finish();
  if (active != base.ActiveCount) {
    report.Add(jhr.name, "the base header counts " + Num(base.ActiveCount) +
                             " active messages, the index " + Num(active));
  }
  TakeIoResult();
  return kStatusOk;
}

}  // namespace hnote
