/*
 * Mends a JAM area where the right value can be worked out from the rest of its data, and refuses
 * where it cannot. RepairJamArea opens and locks the area, lets Repair do the work, and after a
 * real run has CheckJamArea look for what is left. Repair first reads everything and only collects
 * its planned writes, cuts and new count; it writes once the whole area has been gone through
 * without a refusal. Both tell the caller what happened through the RepairReport as well as the
 * status.
 */
#include "msgbase/jam/jam_repair.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <vector>

#include "msgbase/jam/jam_area.h"
#include "msgbase/jam/jam_check.h"
#include "msgbase/jam/jam_pack.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "support/bulk_file.h"
#include "support/crc32.h"
#include "support/file_access.h"

namespace hnote {

namespace {

std::string Num(int64_t n) { return std::to_string(n); }

// One write a repair makes: bytes at an offset of one of the files.
struct Mend {
  int file;  // 0 .jhr, 1 .jdx
  int64_t offset;
  std::vector<uint8_t> bytes;
};

// Expects the area to be open and locked, since it takes the base header from the area's state and
// later writes it back. Returns kMaintenanceRefused when something cannot be mended, and kStatusOk
// for a dry run or when there is nothing to do.
Status Repair(std::string_view location, JamArea& area, bool dry_run, RepairReport& report) {
  const std::string prefix(location);
  WindowReader jhr, jdt, jdx;
  Status status = jhr.Open(ExistingHostPath(prefix + std::string(kJamHeaderExt)));
  if (status == kStatusOk) status = jdx.Open(ExistingHostPath(prefix + std::string(kJamIndexExt)));
  if (status != kStatusOk) {
    report.refusals.push_back("cannot read the area's files: " + FailureReport(status));
    return status;
  }
  // A text file that cannot be opened does not stop the repair; only the comparison of text
  // lengths with its size is left out.
  const bool have_text = jdt.Open(ExistingHostPath(prefix + std::string(kJamTextExt))) == kStatusOk;
  const std::string jlr_path = ExistingHostPath(prefix + std::string(kJamLastReadExt));
  JamBaseHeader base = area.State().BaseHeader;

  std::vector<Mend> mends;
  // -1 means that no cut is needed; 0 is a real position, for an index shorter than one record.
  int64_t jdx_cut = -1, jlr_cut = -1;
  // Rounds down to whole records: 20 bytes are 2 records, and the cut falls at 16.
  const int64_t records = jdx.size() / static_cast<int64_t>(JamIndexRecord::kSize);
  if (jdx.size() % static_cast<int64_t>(JamIndexRecord::kSize) != 0) {
    jdx_cut = records * static_cast<int64_t>(JamIndexRecord::kSize);
    report.changes.push_back(jdx.path() + ": cut the torn last index record (" +
                             Num(jdx.size() - jdx_cut) + " bytes, no whole record)");
  }
  if (!jlr_path.empty()) {
    const int32_t size = FileSizeByName(jlr_path);
    if (size > 0 && size % static_cast<int32_t>(JamLastReadRecord::kSize) != 0) {
      // For example, 40 bytes hold two whole records of 16, so the cut falls at 32.
      jlr_cut = size - size % static_cast<int32_t>(JamLastReadRecord::kSize);
      report.changes.push_back(jlr_path + ": cut the torn last last-read record (" +
                               Num(size - jlr_cut) + " bytes)");
    }
  }

  ToldLines refused(report.refusals), checksums(report.changes), half_deleted(report.changes),
      cut_texts(report.changes);
  std::unordered_set<int32_t> headers_seen;
  std::array<uint8_t, JamIndexRecord::kSize> record_bytes{};
  std::array<uint8_t, kJamHeaderBlock> block{};
  int64_t active = 0;
  struct Text {
    int64_t start, end, number;
  };
  std::vector<Text> texts;
  for (int64_t k = 0; k < records; ++k) {
    std::size_t got = 0;
    status = jdx.Read(k * 8, record_bytes.data(), record_bytes.size(), &got);
    if (status != kStatusOk || got != record_bytes.size()) {
      report.refusals.push_back(jdx.path() + ": cannot be read from record " + Num(k));
      break;
    }
    JamIndexRecord r;
    DecodeJamIndexRecord(record_bytes, r);
    // Stricter than Empty(): both fields must be set. A message with an empty recipient has the
    // same checksum but a real offset and must go on to be checked, and a negative offset with
    // another checksum is refused below.
    if (r.NameCrc == kJamNoCrc && r.HeaderOffset == -1) continue;  // deleted
    // A message's number is its place in the index plus the base number; the header has to carry
    // the same one.
    const int64_t number = int64_t{base.BaseNumber} + k;
    const std::string what = "message " + Num(number);
    // The lower bound also catches negative offsets and anything inside the base header. The sum
    // is done in 64 bits, as an offset near the top of int32_t would overflow.
    if (r.HeaderOffset < static_cast<int32_t>(JamBaseHeader::kSize) ||
        r.HeaderOffset + int64_t{JamMessageHeader::kSize} > jhr.size()) {
      refused.Add(jdx.path() + ": the index record of " + what +
                  " points where no header can be: which header is its own is not known");
      continue;
    }
    // insert() gives false in .second when the offset is already there, so the first record to
    // name a header keeps it and later ones are refused.
    if (!headers_seen.insert(r.HeaderOffset).second) {
      refused.Add(jdx.path() + ": the index record of " + what +
                  " points at another message's header");
      continue;
    }
    // Takes in the header and up to 4000 bytes of subfields at once. Near the end of the file
    // fewer bytes may come, so `got`, not the block's size, limits what is decoded; the rest of
    // the block may be left from an earlier message.
    status = jhr.Read(r.HeaderOffset, block.data(), block.size(), &got);
    JamMessageHeader h;
    if (status != kStatusOk || !DecodeJamMessageHeader(std::span(block.data(), got), h) ||
        h.Signature != kJamSignature || int64_t{h.Number} != number) {
      refused.Add(jhr.path() + ": the header of " + what + " is damaged (no \"JAM\\0\" header of " +
                  "that number where its index record points)");
      continue;
    }
    if (r.HeaderOffset + int64_t{JamMessageHeader::kSize} + h.SubfieldLength > jhr.size()) {
      refused.Add(jhr.path() + ": the subfields of " + what + " run past the end of the file");
      continue;
    }
    std::string recipient;
    const JamSubfieldWalk walk =
        WalkJamSubfields(std::span<const uint8_t>(block.data() + JamMessageHeader::kSize,
                                                  got - JamMessageHeader::kSize),
                         h.SubfieldLength, [&](uint16_t id, std::string_view data) {
                           // If the subfield occurs more than once, the last one counts.
                           if (id == kJamRecipientName) recipient = std::string(data);
                         });
    // Only an overrun is damage. kCutShort is let through, because subfields may be longer than
    // the block that was read.
    if (walk == JamSubfieldWalk::kOverrun) {
      refused.Add(jhr.path() + ": a subfield of " + what +
                  " runs past its header's subfield length");
      continue;
    }
    JamIndexRecord mended = r;
    if ((h.Attributes & kJamDeleted) != 0) {
      // A deletion stopped after it marked the header: finish it.
      half_deleted.Add(jdx.path() + ": emptied the index record of " + what +
                       ", which is marked deleted");
      // The default offset is -1, so with the checksum both fields are written as 0xFFFFFFFF, the
      // form the scan skips as deleted.
      mended = JamIndexRecord{};
      mended.NameCrc = kJamNoCrc;
    } else {
      // Only messages not marked deleted are counted, and only their texts take part in the
      // overlap test.
      ++active;
      const uint32_t crc = JamNameCrc(recipient);
      if (crc != r.NameCrc) {
        checksums.Add(jdx.path() + ": set the checksum of " + what + "'s recipient");
        mended.NameCrc = crc;
      }
      const int64_t text_end = int64_t{h.TextOffset} + h.TextLength;
      // Empty texts occupy no bytes and cannot overlap. The end is the declared one, taken before
      // any cut below.
      if (h.TextLength > 0) texts.push_back({h.TextOffset, text_end, number});
      if (have_text && text_end > jdt.size()) {
        // Those bytes are not there: every reader already stops at the end of the file.
        const uint32_t length =
            h.TextOffset >= jdt.size() ? 0 : static_cast<uint32_t>(jdt.size() - h.TextOffset);
        cut_texts.Add(jdt.path() + ": cut the text length of " + what + " from " +
                      Num(h.TextLength) + " to the " + Num(length) + " bytes the file holds");
        // Byte 64 of the header is TextLength. Writing just those four bytes leaves the rest of
        // the header as it is.
        Mend m{0, r.HeaderOffset + 64, std::vector<uint8_t>(4)};
        StoreLe32(m.bytes.data(), length);
        mends.push_back(std::move(m));
      }
    }
    // One comparison serves both the emptied record and the corrected checksum, so an index record
    // gets at most one write.
    if (mended.NameCrc != r.NameCrc || mended.HeaderOffset != r.HeaderOffset) {
      Mend m{1, k * 8, std::vector<uint8_t>(JamIndexRecord::kSize)};
      EncodeJamIndexRecord(mended, std::span<uint8_t, JamIndexRecord::kSize>(m.bytes.data(), 8));
      mends.push_back(std::move(m));
    }
  }
  // Two messages showing one text: which one it belongs to cannot be told.
  std::stable_sort(texts.begin(), texts.end(),
                   [](const Text& a, const Text& b) { return a.start < b.start; });
  // `reach` is the text with the farthest end so far, since comparing neighbours is not enough:
  // with texts 0-100, 10-20 and 50-60, the third lies in the first, not in the second. Texts that
  // merely touch are fine.
  for (std::size_t i = 1, reach = 0; i < texts.size(); ++i) {
    if (texts[i].start < texts[reach].end) {
      refused.Add(jdt.path() + ": the text of message " + Num(texts[i].number) +
                  " lies in the text of message " + Num(texts[reach].number));
    }
    if (texts[i].end > texts[reach].end) reach = i;
  }
  refused.Finish("like it");
  checksums.Finish("checksums");
  half_deleted.Finish("deleted messages taken off the index");
  cut_texts.Finish("texts cut to the file");
  // One refusal holds back the whole repair, including mends that were clear in themselves.
  if (!report.refusals.empty()) {
    report.changes.clear();
    return kMaintenanceRefused;
  }
  const bool recount = active != base.ActiveCount;
  if (recount) {
    report.changes.push_back(jhr.path() + ": set the count of active messages from " +
                             Num(base.ActiveCount) + " to " + Num(active));
  }
  // A dry run ends here, with its changes listed and before this function opens any file for
  // writing.
  if (dry_run || report.changes.empty()) return kStatusOk;

  // Data first, the counters last: a repair stopped on the way leaves less to mend.
  DosFile header_file, index_file;
  // From here on each step runs only while the status is good, so the first failure skips all
  // later writes and reaches the report at the end.
  status = DosOpen(jhr.path(), kOpenReadWriteDenyNone, &header_file);
  if (status == kStatusOk) status = DosOpen(jdx.path(), kOpenReadWriteDenyNone, &index_file);
  for (const Mend& m : mends) {
    if (status != kStatusOk) break;
    DosFile& file = m.file == 0 ? header_file : index_file;
    status = DosSeek(file, m.offset, SeekOrigin::kStart);
    if (status == kStatusOk)
      status = DosWrite(file, m.bytes.data(), static_cast<uint32_t>(m.bytes.size()));
  }
  if (status == kStatusOk && jdx_cut >= 0) {
    // The seek sets where the truncation falls. The mends all concern whole records, which lie
    // before the cut.
    status = DosSeek(index_file, jdx_cut, SeekOrigin::kStart);
    if (status == kStatusOk) status = DosTruncate(index_file);
  }
  if (status == kStatusOk && jlr_cut >= 0) {
    DosFile jlr;
    status = DosOpen(jlr_path, kOpenReadWriteDenyNone, &jlr);
    if (status == kStatusOk) status = DosSeek(jlr, jlr_cut, SeekOrigin::kStart);
    if (status == kStatusOk) status = DosTruncate(jlr);
  }
  if (status == kStatusOk && recount) {
    base.ActiveCount = static_cast<uint32_t>(active);
    // Raised together with the count; when the count was right, the base header is not written at
    // all.
    base.ModCounter += 1;
    std::array<uint8_t, JamBaseHeader::kSize> bytes{};
    EncodeJamBaseHeader(base, bytes);
    status = DosSeek(header_file, 0, SeekOrigin::kStart);
    if (status == kStatusOk) status = DosWrite(header_file, bytes.data(), bytes.size());
  }
  if (status == kStatusOk) status = DosCommit(header_file);
  if (status == kStatusOk) status = DosCommit(index_file);
  // Writes made before the failure stay in the files; nothing is rolled back.
  if (status != kStatusOk) {
    report.refusals.push_back("the repair stopped: " + FailureReport(status));
  }
  return status;
}

// Whether a pack was stopped after its commit: the mark in the base header, or the
// header file taken away with the new one beside it.
bool PackPending(const std::string& prefix) {
  std::array<uint8_t, JamBaseHeader::kSize> bytes{};
  JamBaseHeader h;
  // When the header file can be read, its mark alone decides; the file names are looked at only
  // when it cannot.
  if (ReadFileStart(prefix + std::string(kJamHeaderExt), bytes.data(), bytes.size()) == kStatusOk) {
    return DecodeJamBaseHeader(bytes, h) && JamPackCommitted(h);
  }
  return !FileExists(prefix + std::string(kJamHeaderExt)) &&
         FileExists(PackNewPath(prefix + std::string(kJamHeaderExt)));
}

}  // namespace

Status RepairJamArea(std::string_view location, bool dry_run, RepairReport& report) {
  ScopedListingCache listings;
  // Has to be asked before OpenArea, which finishes such a pack and so removes the signs of it.
  const bool pending = PackPending(std::string(location));
  JamArea area;
  area.AssignLocation(location);
  // Opening finishes a pack that was stopped after its commit.
  Status status = area.OpenArea();
  if (status != kStatusOk) {
    report.refusals.push_back("cannot open the area: " + FailureReport(status));
    return status;
  }
  // The lock is taken before Repair reads anything, so that its plan and its writes belong to one
  // locked stretch.
  if (!area.LockArea()) {
    status = FailureOr(area.State().LockStatus, kDiskReadError);
    report.refusals.push_back("cannot take the area's lock: " + FailureReport(status));
    area.CloseArea();
    return status;
  }
  // Asked again so that the pack is reported only if it really was finished. That can happen on a
  // dry run too, because the area is opened before `dry_run` matters.
  if (pending && !PackPending(std::string(location))) {
    report.changes.push_back(
        std::string(location) +
        ": finished a pack that was stopped while it moved its new files in (as opening "
        "the area does in any of our programs)");
  }
  status = Repair(location, area, dry_run, report);
  area.UnlockArea();
  area.CloseArea();
  // After a dry run the faults are all still there, so checking again would only list them a
  // second time as refusals.
  if (status != kStatusOk || dry_run) return status;
  // What check still names is what the repair could not see to mend.
  std::vector<CheckFinding> left;
  if (CheckJamArea(location, left) == kStatusOk && !left.empty()) {
    for (const CheckFinding& f : left) {
      report.refusals.push_back((f.file.empty() ? "" : f.file + ": ") + f.problem);
    }
    // Tells the caller that faults remain, although the mends already made stay in the files.
    return kMaintenanceRefused;
  }
  return kStatusOk;
}

}  // namespace hnote
