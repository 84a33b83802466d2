#include "msgbase/jam/jam_check.h"

#include <array>
#include <string>
#include <unordered_map>

#include "msgbase/jam/jam_area.h"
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

}  // namespace

Status CheckJamArea(std::string_view location, std::vector<CheckFinding>& findings) {
  if (location.size() > kJamLocationMax) return kDosPathNotFound;
  ScopedListingCache listings;
  const std::string prefix(location);
  CheckedFile jhr, jdt, jdx, jlr;
  if (!OpenForCheck(prefix + ".jhr", jhr)) {
    const auto status = static_cast<Status>(LastIoStatus());
    return status != kStatusOk ? status : kDosFileNotFound;
  }
  auto find = [&](const CheckedFile& f, std::string problem) {
    findings.push_back({f.name, std::move(problem)});
  };

  std::array<uint8_t, JamBaseHeader::kSize> base_bytes{};
  JamBaseHeader base;
  const uint16_t base_got = ReadFrom(jhr.file, 0, base_bytes);
  if (!DecodeJamBaseHeader(std::span(base_bytes.data(), base_got), base)) {
    find(jhr, "the base header is cut short (" + Num(jhr.size) + " bytes)");
    return kStatusOk;
  }
  if (base.Signature != kJamSignature) {
    find(jhr, "the base header does not start with \"JAM\\0\"");
    return kStatusOk;
  }
  if (!OpenForCheck(prefix + ".jdt", jdt)) find(jdt, "the text file is missing or unreadable");
  if (!OpenForCheck(prefix + ".jdx", jdx)) {
    find(jdx, "the index file is missing or unreadable");
    return kStatusOk;
  }
  if (jdx.size % JamIndexRecord::kSize != 0) {
    find(jdx, "the size " + Num(jdx.size) + " is not a multiple of 8: the last record is torn");
  }
  if (FileExists(prefix + ".jlr") && OpenForCheck(prefix + ".jlr", jlr) &&
      jlr.size % JamLastReadRecord::kSize != 0) {
    find(jlr, "the size " + Num(jlr.size) + " is not a multiple of 16");
  }

  const int64_t records = jdx.size / static_cast<int64_t>(JamIndexRecord::kSize);
  int64_t active = 0;
  std::unordered_map<int32_t, int64_t> owners;  // header offset -> the record pointing at it
  std::array<uint8_t, 500 * JamIndexRecord::kSize> index_block{};
  std::array<uint8_t, kJamHeaderBlock> block{};
  for (int64_t first = 0; first < records; first += 500) {
    const uint16_t got =
        ReadFrom(jdx.file, first * static_cast<int64_t>(JamIndexRecord::kSize), index_block);
    const int64_t in_block = std::min<int64_t>(got / JamIndexRecord::kSize, records - first);
    if (in_block < std::min<int64_t>(500, records - first)) {
      find(jdx, "cannot be read from record " + Num(first + in_block));
    }
    for (int64_t i = 0; i < in_block; ++i) {
      const int64_t k = first + i;
      const std::string what =
          "index record " + Num(k) + " (message " + Num(int64_t{base.BaseNumber} + k) + ")";
      JamIndexRecord r;
      DecodeJamIndexRecord(std::span(index_block).subspan(static_cast<std::size_t>(i) * 8), r);
      if (r.NameCrc == kJamNoCrc && r.HeaderOffset == -1) continue;  // deleted
      if (r.HeaderOffset < static_cast<int32_t>(JamBaseHeader::kSize) ||
          r.HeaderOffset + int64_t{JamMessageHeader::kSize} > jhr.size) {
        find(jdx, what + " points at offset " + Num(r.HeaderOffset) + ", where no header can be");
        continue;
      }
      const auto [owner, fresh] = owners.emplace(r.HeaderOffset, k);
      if (!fresh) {
        find(jdx, what + " points at the header of index record " + Num(owner->second));
        continue;
      }
      const uint16_t header_got = ReadFrom(jhr.file, r.HeaderOffset, block);
      JamMessageHeader h;
      if (!DecodeJamMessageHeader(std::span(block.data(), header_got), h)) {
        find(jhr, "the header of " + what + " cannot be read");
        continue;
      }
      if (h.Signature != kJamSignature) {
        find(jhr, "no \"JAM\\0\" header at offset " + Num(r.HeaderOffset) + " (" + what + ")");
        continue;
      }
      if (int64_t{h.Number} != int64_t{base.BaseNumber} + k) {
        find(jhr, "the header at offset " + Num(r.HeaderOffset) + " says message " + Num(h.Number) +
                      " where " + what + " points at it");
      }
      if (r.HeaderOffset + int64_t{JamMessageHeader::kSize} + h.SubfieldLength > jhr.size) {
        find(jhr, "the subfields of message " + Num(int64_t{base.BaseNumber} + k) +
                      " run past the end of the file");
      }
      std::string recipient;
      const std::size_t sub_bytes = header_got - JamMessageHeader::kSize;
      const JamSubfieldWalk walk = WalkJamSubfields(
          std::span<const uint8_t>(block.data() + JamMessageHeader::kSize, sub_bytes),
          h.SubfieldLength, [&](uint16_t id, std::string_view data) {
            if (id == kJamRecipientName) recipient = std::string(data);
          });
      if (walk == JamSubfieldWalk::kOverrun) {
        find(jhr, "a subfield of message " + Num(int64_t{base.BaseNumber} + k) +
                      " runs past its header's subfield length");
      }
      if (JamNameCrc(recipient) != r.NameCrc) {
        find(jdx, what + " has the checksum of another name than the recipient's");
      }
      if (jdt.size >= 0 && int64_t{h.TextOffset} + h.TextLength > jdt.size) {
        find(jdt, "the text of message " + Num(int64_t{base.BaseNumber} + k) +
                      " runs past the end of the file");
      }
      if ((h.Attributes & kJamDeleted) == 0) ++active;
    }
    if (in_block < std::min<int64_t>(500, records - first)) break;
  }
  if (active != base.ActiveCount) {
    find(jhr, "the base header counts " + Num(base.ActiveCount) + " active messages, the index " +
                  Num(active));
  }
  TakeIoResult();
  return kStatusOk;
}

}  // namespace hnote
