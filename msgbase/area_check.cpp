/*
 * Gathers the findings of a check and reads files for it within fixed bounds. Breaks reported by
 * kind are told one at a time up to a cap and counted beyond it, so Finish() has to come after the
 * last of them to add the totals. ReadWhole() opens a File, sizes its buffer from the measured
 * size and the caller's limit, then fills it through ReadAt(). That measured size also marks a
 * File as open and bounds its reads.
 */
#include "msgbase/area_check.h"

#include <algorithm>
#include <cassert>
#include <limits>

namespace hnote::check {

void Findings::Add(std::string_view file, std::string problem) {
  out_.push_back({std::string(file), std::move(problem)});
}

void Findings::AddOfKind(std::size_t kind, std::string_view file,
                         const std::function<std::string()>& problem) {
  if (kind >= kinds_.size()) kinds_.resize(kind + 1);
  Kind& k = kinds_[kind];
  // The call is counted even when it returns here, so the 21st break of a kind adds no line but
  // raises the total Finish() reports.
  if (k.seen++ >= kOfAKind) return;
  std::string text = problem();
  if (k.seen == 1) k.first = {std::string(file), text};
  Add(file, std::move(text));
}

void Findings::Finish() {
  for (const Kind& k : kinds_) {
    if (k.seen > kOfAKind) {
      Add(k.first.file, "and " + Num(k.seen - kOfAKind) + " more like: " + k.first.problem);
    }
  }
  kinds_.clear();
}

std::string Hex(uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
  return text;
}

File::~File() {
  // Asks file_ and not IsOpen(), since a file that opened but gave a negative size still has to be
  // closed.
  if (file_.IsOpen()) CloseFile(file_);
  TakeIoResult();
}

Status File::Open(std::string_view path) {
  assert(!IsOpen());
  path_ = std::string(path);
  if (!AssignFile(file_, path)) return static_cast<Status>(LastIoStatus());
  SetOpenMode(kOpenReadDenyNone);
  if (!OpenShared(file_, 1)) {
    const auto status = static_cast<Status>(LastIoStatus());
    TakeIoResult();
    return status != kStatusOk ? status : kDosFileNotFound;
  }
  size_ = FileSizeOf(file_);
  const Status sized = TakeIoResult();
  if (size_ < 0) return sized != kStatusOk ? sized : kDiskReadError;
  return kStatusOk;
}

std::size_t File::ReadAt(int64_t offset, std::span<uint8_t> out) {
  // Offsets are signed 32-bit in every format: what lies beyond is out of reach.
  if (!IsOpen() || offset < 0 || offset >= size_ || offset > std::numeric_limits<int32_t>::max()) {
    return 0;
  }
  // Near the end the request shrinks: 4 bytes asked at offset 69998 of a 70000-byte file become 2.
  const auto wanted =
      static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(out.size()), size_ - offset));
  const bool placed = SeekFile(file_, static_cast<int32_t>(offset));
  TakeIoResult();
  if (!placed) return 0;
  std::size_t done = 0;
  while (done < wanted) {
    // The count is 16 bits wide, so 70000 bytes are asked for as 32768, 32768 and 4464.
    const auto count = static_cast<uint16_t>(std::min<std::size_t>(wanted - done, 0x8000));
    uint16_t got = 0;
    if (!ReadBlock(file_, out.data() + done, count, &got) || got == 0) break;
    done += got;
  }
  assert(done <= out.size());
  return done;
}

WholeFile ReadWhole(std::string_view path, std::size_t limit) {
  WholeFile whole;
  // A file that is not there is no failed call: the system's account stays that of
  // what did fail.
  if (!FileExists(path)) return whole;
  File file;
  whole.status = file.Open(path);
  if (whole.status != kStatusOk) return whole;
  whole.size = file.Size();
  whole.bytes.resize(
      static_cast<std::size_t>(std::min<int64_t>(whole.size, static_cast<int64_t>(limit))));
  const std::size_t got = file.ReadAt(0, whole.bytes);
  // A short read counts as a failure even when no status was left, and bytes keeps just what
  // arrived.
  if (got < whole.bytes.size()) {
    const auto status = static_cast<Status>(LastIoStatus());
    whole.status = status != kStatusOk ? status : kDiskReadError;
    whole.bytes.resize(got);
  }
  return whole;
}

}  // namespace hnote::check
