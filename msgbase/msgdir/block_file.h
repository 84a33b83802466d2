// Random access to one file through a single buffer, so that the *.MSG base can
// read and write its header byte by byte without a system call per byte. Nothing
// is locked and bytes already in the buffer are never re-read.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/dos_error.h"
#include "platform/dos_file.h"
#include "support/file_access.h"

namespace hnote {

class BlockFile {
 public:
  // The buffer is allocated here; std::bad_alloc leaves no object behind.
  explicit BlockFile(uint16_t buffer_size);
  // 0: closes an open file (its result is lost) and releases the buffer.
  virtual ~BlockFile();
  BlockFile(const BlockFile&) = delete;
  BlockFile& operator=(const BlockFile&) = delete;

  // Opens the file for reading and writing, creating it empty when missing; an
  // open file is closed first.
  virtual bool OpenFile(std::string_view name, DosOpenMode mode);
  // Writes pending bytes and closes. A failed flush leaves the file open and dirty.
  virtual bool CloseFile();
  // Copies up to count bytes from Position on; stops early at the recorded end.
  virtual bool ReadBytes(void* area, uint16_t count, uint16_t* got);
  // Writes count bytes from Position on; at or past the end the file grows.
  virtual bool WriteBytes(const void* area, uint16_t count);
  // No I/O unless the buffer has to move, and then only to write it out.
  virtual bool SeekTo(int32_t offset);
  virtual bool FlushBuffer();
  virtual bool FillBuffer();
  // The size the system reports; 0 when it cannot be had.
  virtual int32_t FileLength();
  virtual int32_t CurrentOffset();

  // Closes without writing pending bytes, for a file that is about to be erased;
  // errors are ignored and the object is closed afterwards in every case.
  void Abandon();

  // Opens an existing file for reading only, never creating one, and fills the buffer
  // from the start of the file with one read, so that a file no larger than the buffer
  // costs no further system call. False, with the status in LastIoStatus, when the file
  // cannot be opened or that read fails. The first write reopens it for reading and
  // writing (the same file, whatever its name names by then); if that is refused,
  // nothing is written and WriteStatus says why.
  bool OpenForReading(std::string_view name);
  // Takes over a new, empty file that is open for reading and writing (one being built);
  // an open file is closed first, as by OpenFile.
  bool AdoptNewFile(DosFile&& file);
  // The open file itself, for the operations that act on it by its descriptor.
  DosFile& Handle() { return file_.Handle(); }

  // The bookkeeping of the buffer, for callers and tests that need to see it.
  struct Fields {
    int32_t BufferStart = 0;  // file offset of Buffer[0]
    int32_t BufferSize = 0;
    uint16_t BufferCount = 0;  // valid bytes of Buffer, never more than BufferSize
    int32_t FileEnd = 0;       // size at open, raised by every flush beyond it
    bool Dirty = false;        // valid bytes not yet written to the file
    bool IsOpen = false;
    int32_t Position = 0;  // offset of the next read or write
  };
  const Fields& State() const { return f_; }
  bool IsOpen() const { return f_.IsOpen; }

  // The first write-side failure since the file was opened (a flush that failed,
  // even inside SeekTo, or a write that could not complete), 0 when none. It stays
  // set so that a caller building a file learns that bytes were lost.
  Status WriteStatus() const { return write_status_; }

 private:
  void NoteWriteFailure(Status status);
  void ResetFields();
  bool MakeWritable();

  FileVar file_;
  bool writable_ = false;  // opened for reading and writing
  std::unique_ptr<uint8_t[]> Buffer;
  Fields f_;
  Status write_status_ = kStatusOk;
};

}  // namespace hnote
