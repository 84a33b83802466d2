#include "msgbase/msgdir/block_file.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

namespace hnote {

namespace {

constexpr int64_t kMaxOffset = std::numeric_limits<int32_t>::max();
constexpr std::size_t kMaxNameLength = 255;

}  // namespace

// A buffer of no bytes could never move forward; one byte is the least that works.
// Zero-filled, so that bytes a seek skips over in the append zone are defined.
BlockFile::BlockFile(uint16_t buffer_size)
    : Buffer(new uint8_t[std::max<uint16_t>(buffer_size, 1)]()) {
  f_.BufferSize = std::max<uint16_t>(buffer_size, 1);
}

BlockFile::~BlockFile() {
  if (f_.IsOpen) CloseFile();
}

void BlockFile::NoteWriteFailure(Status status) {
  if (!f_.IsOpen || write_status_ != kStatusOk) return;
  write_status_ = FailureOr(status, kDiskWriteError);
}

bool BlockFile::OpenFile(std::string_view name, DosOpenMode mode) {
  TakeIoResult();
  bool ok = true;
  if (f_.IsOpen) ok = CloseFile();
  // A longer name cannot be held; cutting it would address another file.
  if (name.size() > kMaxNameLength) return false;
  if (ok && !FileExists(name)) ok = WriteFileStart(name, nullptr, 0) == kStatusOk;
  if (ok) {
    ok = AssignFile(file_, name);
    if (ok) {
      SetOpenMode(mode);
      ok = OpenShared(file_, 1);
    }
    ResetFields();
    f_.IsOpen = ok;
    f_.FileEnd = ok ? FileLength() : 0;
    writable_ = (mode & 0x07) != 0;
  }
  return ok;
}

void BlockFile::ResetFields() {
  f_.Position = 0;
  f_.BufferStart = 0;
  f_.BufferCount = 0;
  f_.Dirty = false;
  f_.FileEnd = 0;
  write_status_ = kStatusOk;
}

bool BlockFile::OpenForReading(std::string_view name) {
  TakeIoResult();
  if (f_.IsOpen && !CloseFile()) return false;
  if (name.size() > kMaxNameLength) return false;
  ResetFields();
  writable_ = false;
  AssignFile(file_, name);
  SetOpenMode(kOpenReadDenyNone);
  if (!OpenShared(file_, 1)) return false;
  uint16_t got = 0;
  // A fresh file is read from its start: no seek is needed.
  if (!ReadBlock(file_, Buffer.get(), static_cast<uint16_t>(f_.BufferSize), &got)) {
    ::hnote::CloseFile(file_);
    TakeIoResult();
    return false;
  }
  f_.IsOpen = true;
  f_.BufferCount = got;
  // A read that stops short has met the end of the file, so its size is known.
  f_.FileEnd = got < f_.BufferSize ? got : FileLength();
  return true;
}

bool BlockFile::AdoptNewFile(DosFile&& file) {
  TakeIoResult();
  if (f_.IsOpen && !CloseFile()) return false;
  file_.Handle() = std::move(file);
  ResetFields();
  f_.IsOpen = file_.IsOpen();
  writable_ = true;
  return f_.IsOpen;
}

// A file opened for reading takes its first write through a second open of the same
// file for reading and writing; the buffer stays as it is.
bool BlockFile::MakeWritable() {
  if (writable_) return true;
  DosFile reopened;
  const Status status = DosReopen(file_.Handle(), kOpenReadWriteDenyNone, &reopened);
  if (status != kStatusOk) {
    NoteWriteFailure(status);
    return false;
  }
  file_.Handle() = std::move(reopened);
  writable_ = true;
  return true;
}

bool BlockFile::CloseFile() {
  TakeIoResult();
  bool ok = true;
  if (f_.Dirty) ok = FlushBuffer();
  if (ok) {
    ok = ::hnote::CloseFile(file_);
    if (!ok) NoteWriteFailure(TakeIoResult());
    // The system releases the handle even when the close reports an error.
    f_.IsOpen = file_.IsOpen();
  }
  return ok;
}

void BlockFile::Abandon() {
  if (f_.IsOpen) ::hnote::CloseFile(file_);
  TakeIoResult();
  f_.IsOpen = false;
  f_.Dirty = false;
  f_.BufferCount = 0;
}

bool BlockFile::SeekTo(int32_t offset) {
  TakeIoResult();
  bool ok = f_.IsOpen;
  const int64_t rel = int64_t{offset} - f_.BufferStart;
  if (rel >= 0 && rel < f_.BufferCount) {
    f_.Position = offset;
  } else if (rel >= 0 && rel < int64_t{f_.BufferSize} - 1 && offset >= f_.FileEnd &&
             int64_t{f_.BufferStart} + f_.BufferCount >= f_.FileEnd) {
    // Append zone: past the end of the file, in a buffer that holds everything up
    // to that end, so writing here needs no I/O. The valid bytes grow only when
    // something is written: a read past the end must not lengthen the file, and
    // bytes of the file that were never loaded must not pass for valid ones.
    f_.Position = offset;
  } else {
    if (f_.Dirty && f_.BufferCount > 0) ok = FlushBuffer();
    f_.BufferStart = offset;
    f_.Position = offset;
    f_.BufferCount = 0;
  }
  return ok;
}

bool BlockFile::ReadBytes(void* area, uint16_t count, uint16_t* got) {
  TakeIoResult();
  auto* out = static_cast<uint8_t*>(area);
  uint16_t done = 0;
  bool ok = f_.IsOpen && SeekTo(f_.Position);
  while (done < count && ok) {
    if (f_.BufferCount == 0) {
      // Nothing lies at or past the end, and a fill would only ask the system so.
      if (f_.Position >= f_.FileEnd) break;
      ok = FillBuffer();
      if (!ok || (f_.BufferCount == 0 && f_.Position < f_.FileEnd)) {
        ok = false;
        break;
      }
    }
    const int64_t rel = int64_t{f_.Position} - f_.BufferStart;
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count - done, f_.BufferCount - rel));
    assert(n == 0 || (rel >= 0 && rel + n <= f_.BufferCount && f_.BufferCount <= f_.BufferSize));
    if (n > 0) std::memcpy(out + done, Buffer.get() + rel, static_cast<std::size_t>(n));
    done = static_cast<uint16_t>(done + n);
    if (f_.Position + n > kMaxOffset) {
      ok = false;
      break;
    }
    ok = SeekTo(static_cast<int32_t>(f_.Position + n));
    if (f_.Position >= f_.FileEnd) break;
  }
  if (got != nullptr) *got = done;
  return ok;
}

bool BlockFile::WriteBytes(const void* area, uint16_t count) {
  TakeIoResult();
  const auto* in = static_cast<const uint8_t*>(area);
  uint16_t done = 0;
  bool ok = f_.IsOpen && (count == 0 || MakeWritable());
  while (done < count && ok) {
    int64_t n = count - done;
    const int64_t rel = int64_t{f_.Position} - f_.BufferStart;
    if (f_.Position >= f_.FileEnd) {
      const int64_t wanted = std::max<int64_t>(f_.BufferCount, rel + n);
      const auto grown = static_cast<uint16_t>(std::min<int64_t>(wanted, f_.BufferSize));
      // Bytes skipped over past the end read as zeros, as a hole in a file does.
      if (rel > f_.BufferCount) {
        assert(rel < f_.BufferSize);  // the append zone lies within the buffer
        std::memset(Buffer.get() + f_.BufferCount, 0,
                    static_cast<std::size_t>(rel - f_.BufferCount));
      }
      f_.BufferCount = grown;
    }
    n = std::max<int64_t>(0, std::min<int64_t>(n, f_.BufferCount - rel));
    if (n > 0) {
      assert(rel >= 0 && rel + n <= f_.BufferCount && f_.BufferCount <= f_.BufferSize);
      std::memcpy(Buffer.get() + rel, in + done, static_cast<std::size_t>(n));
      done = static_cast<uint16_t>(done + n);
      f_.Dirty = true;
    }
    if (f_.Position + n > kMaxOffset) {
      ok = false;
      break;
    }
    ok = SeekTo(static_cast<int32_t>(f_.Position + n));
    if (ok && f_.BufferCount == 0) {
      // The buffer has just moved: keep the file's other bytes unless the whole
      // buffer is about to be overwritten anyway.
      if (count - done < f_.BufferSize) {
        ok = FillBuffer();
        if (ok && f_.BufferCount == 0 && f_.Position < f_.FileEnd) {
          ok = false;
          NoteWriteFailure(kDiskReadError);
        }
      } else {
        f_.BufferCount = static_cast<uint16_t>(f_.BufferSize);
      }
    }
  }
  if (!ok) NoteWriteFailure(LastIoStatus());
  return ok;
}

bool BlockFile::FlushBuffer() {
  TakeIoResult();
  Status status = kStatusOk;
  bool ok = SeekFile(file_, f_.BufferStart);
  if (!ok) status = TakeIoResult();
  if (ok) {
    ok = WriteBlock(file_, Buffer.get(), f_.BufferCount);
    if (!ok) status = LastIoStatus();
  }
  // An empty buffer past the end writes nothing, so the end stays where it is.
  const int64_t end = int64_t{f_.BufferStart} + f_.BufferCount;
  if (f_.BufferCount > 0 && end > f_.FileEnd) {
    f_.FileEnd = static_cast<int32_t>(std::min(end, kMaxOffset));
  }
  if (ok) {
    f_.Dirty = false;
  } else {
    NoteWriteFailure(status);
  }
  return ok;
}

bool BlockFile::FillBuffer() {
  TakeIoResult();
  if (f_.Dirty && !FlushBuffer()) return false;
  bool ok = SeekFile(file_, f_.BufferStart);
  if (ok) {
    if (FileLength() <= f_.BufferStart) {
      f_.BufferCount = 0;
    } else {
      uint16_t got = 0;
      ok = ReadBlock(file_, Buffer.get(), static_cast<uint16_t>(f_.BufferSize), &got);
      f_.BufferCount = std::min<uint16_t>(got, static_cast<uint16_t>(f_.BufferSize));
    }
  }
  return ok;
}

int32_t BlockFile::FileLength() {
  const int32_t size = FileSizeOf(file_);
  TakeIoResult();  // a failure here is not reported
  return size < 0 ? 0 : size;
}

int32_t BlockFile::CurrentOffset() { return f_.Position; }

}  // namespace hnote
