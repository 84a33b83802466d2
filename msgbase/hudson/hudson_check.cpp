// The invariants of a Hudson base: the counters file of one record, the three
// per-message files of equal whole record counts, each index record agreeing with
// its header, texts inside the text file, numbers rising with the record index and
// within the counters, the counters equal to the headers not deleted, the export
// lists naming existing headers, and a last-read file of whole records.
#include "msgbase/hudson/hudson_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "msgbase/hudson/hudson_area.h"
#include "msgbase/hudson/hudson_pack.h"
#include "msgbase/hudson/hudson_records.h"
#include "platform/dos_path.h"
#include "support/file_access.h"
#include "support/le_coding.h"
#include "support/text.h"

namespace hnote {

namespace {

// Reads a whole file; false when it is missing or cannot be read.
bool ReadWhole(const std::string& path, std::string* bytes) {
  bytes->clear();
  FileVar file;
  if (!AssignFile(file, path)) return false;
  SetOpenMode(kOpenReadDenyNone);
  if (!FileExists(path) || !OpenShared(file, 1)) {
    TakeIoResult();
    return false;
  }
  char chunk[60000];
  uint16_t got = 0;
  bool ok = true;
  while ((ok = ReadBlock(file, chunk, sizeof chunk, &got)) && got > 0) bytes->append(chunk, got);
  CloseFile(file);
  TakeIoResult();
  return ok;
}

template <typename Record>
Record RecordAt(const std::string& bytes, std::size_t i,
                bool (*decode)(std::span<const uint8_t>, Record&)) {
  Record record;
  decode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())
             .subspan(i * Record::kSize),
         record);
  return record;
}

class Findings {
 public:
  explicit Findings(std::vector<CheckFinding>& out) : out_(out) {}
  void Add(std::string_view file, std::string problem) {
    out_.push_back({std::string(file), std::move(problem)});
  }

 private:
  std::vector<CheckFinding>& out_;
};

std::string Num(int64_t n) { return std::to_string(n); }

}  // namespace

Status CheckHudsonArea(std::string_view location, std::vector<CheckFinding>& out) {
  const HudsonLocation where = ParseHudsonLocation(location);
  if (where.TooLong) return kHudsonLocationTooLong;
  ScopedListingCache listings;
  auto path = [&](std::string_view name) { return where.Directory + std::string(name); };
  Findings findings(out);

  std::string info_bytes, idx, toidx, hdr, txt;
  const bool have_info = ReadWhole(path(kHudsonInfoName), &info_bytes);
  const bool have_idx = ReadWhole(path(kHudsonIndexName), &idx);
  const bool have_toidx = ReadWhole(path(kHudsonToIndexName), &toidx);
  const bool have_hdr = ReadWhole(path(kHudsonHeaderName), &hdr);
  const bool have_txt = ReadWhole(path(kHudsonTextName), &txt);
  if (!have_info && !have_idx && !have_toidx && !have_hdr && !have_txt) return kDosFileNotFound;
  const std::pair<std::string_view, bool> present[] = {{kHudsonInfoName, have_info},
                                                       {kHudsonIndexName, have_idx},
                                                       {kHudsonToIndexName, have_toidx},
                                                       {kHudsonHeaderName, have_hdr},
                                                       {kHudsonTextName, have_txt}};
  for (const auto& [name, have] : present) {
    if (!have) findings.Add(name, "missing or unreadable");
  }
  if (HudsonPackCommitted(where.Directory)) {
    findings.Add(kHudsonInfoName,
                 "a pack was stopped while it moved its new files in: the next program of ours "
                 "that opens the base (msgbase repair, list ...) finishes it");
  }
  if (!where.BoardValid()) {
    findings.Add("", "board " + Num(where.Board) + " is not one of 1 to 200");
  }

  HudsonInfoRecord info;
  if (have_info) {
    if (info_bytes.size() != HudsonInfoRecord::kSize) {
      findings.Add(kHudsonInfoName, "is " + Num(info_bytes.size()) + " bytes long, not 406");
    }
    if (info_bytes.size() >= HudsonInfoRecord::kSize)
      info = RecordAt(info_bytes, 0, DecodeHudsonInfoRecord);
  }

  const std::size_t headers = hdr.size() / HudsonHeader::kSize;
  const std::size_t blocks = txt.size() / kHudsonBlockSize;
  const std::pair<std::string_view, std::pair<const std::string*, std::size_t>> per_message[] = {
      {kHudsonHeaderName, {&hdr, HudsonHeader::kSize}},
      {kHudsonIndexName, {&idx, HudsonIndexRecord::kSize}},
      {kHudsonToIndexName, {&toidx, HudsonToIndexRecord::kSize}},
      {kHudsonTextName, {&txt, kHudsonBlockSize}}};
  for (const auto& [name, file] : per_message) {
    const auto& [bytes, size] = file;
    if (bytes->size() % size != 0) {
      findings.Add(name, "ends in part of a record (" + Num(bytes->size() % size) + " bytes)");
    }
    if (size != kHudsonBlockSize && bytes->size() / size != headers && have_hdr) {
      findings.Add(name,
                   "holds " + Num(bytes->size() / size) + " records, the headers " + Num(headers));
    }
  }

  std::array<uint32_t, kHudsonBoards> active{};
  uint32_t active_total = 0;
  // Text ranges by first block, for the texts that share blocks.
  std::vector<std::pair<int64_t, std::pair<int64_t, std::size_t>>> ranges;
  std::vector<uint8_t> attributes(headers);
  int64_t previous = -1;
  uint16_t highest = 0;
  for (std::size_t i = 0; i < headers; ++i) {
    const HudsonHeader h = RecordAt(hdr, i, DecodeHudsonHeader);
    const std::string which = "message " + Num(h.Number) + " (record " + Num(i) + ")";
    attributes[i] = h.Attributes;
    // Length bytes past their fields (read cut to the field).
    const std::pair<const char*, std::pair<std::size_t, std::size_t>> texts[] = {
        {"time", {27, HudsonHeader::kTimeCapacity}},
        {"date", {33, HudsonHeader::kDateCapacity}},
        {"recipient", {42, HudsonHeader::kNameCapacity}},
        {"sender", {78, HudsonHeader::kNameCapacity}},
        {"subject", {114, HudsonHeader::kSubjectCapacity}}};
    for (const auto& [field, place] : texts) {
      const auto length = static_cast<uint8_t>(hdr[i * HudsonHeader::kSize + place.first]);
      if (length > place.second) {
        findings.Add(kHudsonHeaderName, which + ": the " + field + " says " + Num(length) +
                                            " characters, its field holds " + Num(place.second));
      }
    }
    if (h.BlockCount > 0)
      ranges.push_back({h.FirstBlock, {int64_t{h.FirstBlock} + h.BlockCount, i}});
    const bool deleted = h.Attributes & kHudsonAttrDeleted;
    if (h.Board < 1 || h.Board > kHudsonBoards) {
      findings.Add(kHudsonHeaderName, which + ": board " + Num(h.Board) + " is not 1 to 200");
    } else if (!deleted) {
      ++active[h.Board - 1];
      ++active_total;  // a message of no board is counted in none
    }
    if (h.Number == kHudsonDeletedNumber) {
      findings.Add(kHudsonHeaderName, which + ": the number is the deleted marker");
    }
    if (h.Number <= previous) {
      findings.Add(kHudsonHeaderName, which + ": the number does not rise above " + Num(previous));
    }
    previous = h.Number;
    highest = std::max(highest, h.Number);
    if (h.BlockCount == 0 || int64_t{h.FirstBlock} + h.BlockCount > static_cast<int64_t>(blocks)) {
      findings.Add(kHudsonTextName, which + ": text blocks " + Num(h.FirstBlock) + " to " +
                                        Num(int64_t{h.FirstBlock} + h.BlockCount - 1) +
                                        " are not all in the file (" + Num(blocks) + " blocks)");
    }
    if (i < idx.size() / HudsonIndexRecord::kSize) {
      const HudsonIndexRecord r = RecordAt(idx, i, DecodeHudsonIndexRecord);
      const uint16_t expected = deleted ? kHudsonDeletedNumber : h.Number;
      if (r.Number != expected || r.Board != h.Board) {
        findings.Add(kHudsonIndexName, which + ": index says number " + Num(r.Number) + " board " +
                                           Num(r.Board) + ", header " + Num(expected) + " board " +
                                           Num(h.Board));
      }
    }
    if (i < toidx.size() / HudsonToIndexRecord::kSize) {
      const std::string name = RecordAt(toidx, i, DecodeHudsonToIndexRecord).ToName;
      const std::string expected = deleted                                ? "* Deleted *"
                                   : (h.Attributes & kHudsonAttrReceived) ? "* Received *"
                                                                          : h.ToName.str();
      if (!SameTextIgnoringCase(name, expected)) {
        findings.Add(kHudsonToIndexName, which + ": recipient index says \"" + name +
                                             "\", expected \"" + expected + "\"");
      }
    }
  }

  // In order of their first blocks: a text that starts before the furthest end so far
  // shares blocks with the text that reaches there.
  std::sort(ranges.begin(), ranges.end());
  int64_t reach = -1;
  std::size_t reacher = 0;
  for (const auto& [first, rest] : ranges) {
    const auto& [end, record] = rest;
    if (first < reach) {
      findings.Add(kHudsonTextName, "the texts of records " + Num(reacher) + " and " + Num(record) +
                                        " share block " + Num(first));
    }
    if (end > reach) {
      reach = end;
      reacher = record;
    }
  }

  if (have_info && info_bytes.size() >= HudsonInfoRecord::kSize) {
    if (info.ActiveTotal != active_total) {
      findings.Add(kHudsonInfoName, "counts " + Num(info.ActiveTotal) +
                                        " active messages, the headers " + Num(active_total));
    }
    for (int b = 0; b < kHudsonBoards; ++b) {
      if (info.BoardActive[b] != active[b]) {
        findings.Add(kHudsonInfoName, "board " + Num(b + 1) + ": counts " +
                                          Num(info.BoardActive[b]) +
                                          " active messages, the headers " + Num(active[b]));
      }
    }
    if (info.HighNumber < highest) {
      findings.Add(kHudsonInfoName,
                   "highest number " + Num(info.HighNumber) + " is below message " + Num(highest));
    }
    if (info.HighNumber == kHudsonDeletedNumber) {
      findings.Add(kHudsonInfoName, "highest number is the deleted marker");
    }
  }

  const HudsonSettings settings = ReadHudsonSettings();
  const std::string export_dir =
      settings.ExportListDir.empty() ? where.Directory : settings.ExportListDir;
  for (const auto& [name, bit] : {std::pair{kHudsonEchoListName, kHudsonAttrEchoExport},
                                  std::pair{kHudsonNetListName, kHudsonAttrNetExport}}) {
    std::string list;
    if (!ReadWhole(export_dir + std::string(name), &list)) continue;
    if (list.size() % 2 != 0) findings.Add(name, "ends in half an entry");
    for (std::size_t i = 0; i + 2 <= list.size(); i += 2) {
      const uint16_t record = LoadLe16(reinterpret_cast<const uint8_t*>(list.data()) + i);
      if (record >= headers) {
        findings.Add(name, "entry " + Num(i / 2) + " names record " + Num(record) + ", past the " +
                               Num(headers) + " headers");
      } else if (!(attributes[record] & bit)) {
        findings.Add(name, "entry " + Num(i / 2) + " names record " + Num(record) +
                               ", whose message is not marked for export");
      }
    }
  }

  const std::string last_read_path =
      (settings.LastReadDir.empty() ? where.Directory : settings.LastReadDir) +
      std::string(kHudsonLastReadName);
  const int32_t last_read_size = FileSizeByName(last_read_path);
  if (last_read_size > 0 && last_read_size % static_cast<int32_t>(kHudsonLastReadSize) != 0) {
    findings.Add(kHudsonLastReadName,
                 "is " + Num(last_read_size) + " bytes long, not whole records of 400");
  }
  return kStatusOk;
}

}  // namespace hnote
