// Fixture builders for the *.MSG tests: message files laid out byte by byte as
// other programs write them, and an area opened on a test directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "msgbase/msgdir/msg_header.h"
#include "msgbase/msgdir/msgdir_area.h"
#include "support/le_coding.h"
#include "testing/open_area.h"
#include "testing/temp_dir.h"

namespace hnote::testing {

struct HeaderFields {
  std::string from;
  std::string to;
  std::string subject;
  std::string date_stamp = "15 Jan 96  09:03:11";
  uint16_t dest_node = 0;
  uint16_t orig_node = 0;
  uint16_t cost = 0;
  uint16_t orig_net = 0;
  uint16_t dest_net = 0;
  // DOS packed date-times (date word high), stored date word first as other programs do.
  uint32_t written = 0;
  uint32_t processed = 0;
  uint16_t parent = 0;
  uint16_t attributes = 0;
  uint16_t first_child = 0;
};

// The 190 header bytes.
inline std::string HeaderBytes(const HeaderFields& h) {
  std::string bytes(MsgHeader::kSize, '\0');
  LeWriter w({reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()});
  w.Fixed(h.from, 36);
  w.Fixed(h.to, 36);
  w.Fixed(h.subject, 72);
  w.Fixed(h.date_stamp, 20);
  w.Zeros(2);
  w.U16(h.dest_node);
  w.U16(h.orig_node);
  w.U16(h.cost);
  w.U16(h.orig_net);
  w.U16(h.dest_net);
  w.U16(static_cast<uint16_t>(h.written >> 16));
  w.U16(static_cast<uint16_t>(h.written));
  w.U16(static_cast<uint16_t>(h.processed >> 16));
  w.U16(static_cast<uint16_t>(h.processed));
  w.U16(h.parent);
  w.U16(h.attributes);
  w.U16(h.first_child);
  return bytes;
}

// A message file: the header, the text, and the NUL every writer appends.
inline void WriteMessageFile(const TempDir& dir, std::string_view name, const HeaderFields& h,
                             std::string_view text) {
  dir.WriteFile(name, HeaderBytes(h) + std::string(text) + std::string(1, '\0'));
}

inline std::string AreaLocation(const TempDir& dir) { return dir.path() + "/"; }

// An area located on the directory and opened; the open's status is checked by
// the caller where it matters.
inline std::unique_ptr<MsgDirArea> OpenMsgDir(const TempDir& dir, Status* status = nullptr) {
  return OpenAreaAt<MsgDirArea>(AreaLocation(dir), status);
}

// The area opened on the directory with message 1 current and its header loaded,
// where most reading tests start.
inline std::unique_ptr<MsgDirArea> OpenAndLoadFirst(const TempDir& dir) {
  auto area = OpenMsgDir(dir);
  area->SeekFrom(1);
  area->LoadHeader();
  return area;
}

// The lines of the loaded message, as a reader shows them.
inline std::string ReadAllLines(MessageArea& area, uint16_t width) {
  std::string out;
  area.RewindText();
  for (int guard = 0; guard < 100000; ++guard) {
    std::string line = area.NextTextLine(width);
    if (area.TextEnded() && line.empty()) break;
    out += line;
    out += area.LineWasWrapped() ? "~" : "|";
  }
  return out;
}

}  // namespace hnote::testing
