// Fixture builders for the Squish tests: areas created and opened on a test directory,
// notices saved the notifier's way, the files read back record by record, areas laid
// out frame by frame as other programs write them, and forked children.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/squish/squish_area.h"
#include "msgbase/squish/squish_check.h"
#include "msgbase/squish/squish_records.h"
#include "testing/open_area.h"
#include "testing/temp_dir.h"

namespace hnote::testing {

inline std::string EchoPrefix(const TempDir& dir) { return dir / "echo"; }

inline std::unique_ptr<SquishArea> OpenSquish(const std::string& prefix, Status* status = nullptr) {
  return OpenAreaAt<SquishArea>(prefix, status);
}

// A new empty area "echo" in the directory, opened.
inline std::unique_ptr<SquishArea> NewSquish(const TempDir& dir, uint16_t max_messages = 0) {
  SquishArea maker;
  maker.AssignLocation(EchoPrefix(dir));
  if (maker.CreateArea(max_messages, 0) != kStatusOk) return nullptr;
  return OpenSquish(EchoPrefix(dir));
}

// Saves a message to `to` with the text's lines; the status of the save.
inline Status SaveTo(MessageArea& area, std::string_view to, std::string_view text = "Hello\r") {
  area.BeginMessage();
  area.AppendText(text);
  area.PutSender("Sam Sysop");
  area.PutRecipient(to);
  area.PutTopic("Notice");
  area.PutDateText("10-07-96");
  area.PutTimeText("11:02:10");
  area.MarkLocal(true);
  return area.SaveMessage();
}

inline SquishBaseHeader ReadBase(const TempDir& dir) {
  const std::string bytes = dir.ReadFile("echo.sqd");
  SquishBaseHeader h;
  DecodeSquishBaseHeader({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, h);
  return h;
}

inline void WriteBase(const TempDir& dir, const SquishBaseHeader& h) {
  std::string bytes = dir.ReadFile("echo.sqd");
  if (bytes.size() < SquishBaseHeader::kSize) bytes.resize(SquishBaseHeader::kSize);
  EncodeSquishBaseHeader(h, std::span<uint8_t, SquishBaseHeader::kSize>(
                                reinterpret_cast<uint8_t*>(bytes.data()), SquishBaseHeader::kSize));
  dir.WriteFile("echo.sqd", bytes);
}

inline std::vector<SquishIndexRecord> ReadIndexFile(const TempDir& dir) {
  const std::string bytes = dir.ReadFile("echo.sqi");
  std::vector<SquishIndexRecord> records(bytes.size() / SquishIndexRecord::kSize);
  for (std::size_t i = 0; i < records.size(); ++i) {
    DecodeSquishIndexRecord(std::span<const uint8_t, SquishIndexRecord::kSize>(
                                reinterpret_cast<const uint8_t*>(bytes.data()) + 12 * i, 12),
                            records[i]);
  }
  return records;
}

inline SquishFrameHeader ReadFrameAt(const TempDir& dir, uint32_t offset) {
  const std::string bytes = dir.ReadFile("echo.sqd");
  SquishFrameHeader h;
  if (offset + SquishFrameHeader::kSize <= bytes.size()) {
    DecodeSquishFrameHeader(std::span<const uint8_t, SquishFrameHeader::kSize>(
                                reinterpret_cast<const uint8_t*>(bytes.data()) + offset, 28),
                            h);
  }
  return h;
}

inline void WriteFrameAt(const TempDir& dir, uint32_t offset, const SquishFrameHeader& h) {
  std::string bytes = dir.ReadFile("echo.sqd");
  if (bytes.size() < offset + 28) bytes.resize(offset + 28);
  EncodeSquishFrameHeader(
      h, std::span<uint8_t, 28>(reinterpret_cast<uint8_t*>(bytes.data()) + offset, 28));
  dir.WriteFile("echo.sqd", bytes);
}

// What `msgbase check` finds in the area "echo" of the directory, one line each.
inline std::vector<std::string> CheckFindings(const TempDir& dir) {
  std::vector<CheckFinding> findings;
  std::vector<std::string> lines;
  const Status status = CheckSquishArea(EchoPrefix(dir), findings);
  if (status != kStatusOk) lines.push_back("cannot check: status " + std::to_string(status));
  for (const CheckFinding& f : findings) lines.push_back(f.file + ": " + f.problem);
  return lines;
}

// One message of a hand-made area.
struct FrameSpec {
  std::string to = "Sysop";
  std::string text = "Hello\r";  // the NUL is added
  std::string control = "";      // control information in front of the text
  uint32_t uid = 0;              // 0: the message's place from 1
  uint32_t attributes = 0;
  uint32_t slack = 0;  // FrameLength beyond MsgLength
  std::string from = "Sam Sysop";
  std::string subject = "";  // empty: "Subject " and the message's place
};

// Little-endian bytes laid down by hand, apart from the code's own record encoders.
inline void PutLe(std::string& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A text field of n bytes: the text as given (it may fill the field), then NULs.
inline void PutField(std::string& out, const std::string& text, std::size_t n) {
  out += text.substr(0, n);
  out.append(n - std::min(n, text.size()), '\0');
}

// The recipient hash worked from its rule (shift by 4, add the lowered letter, fold the
// top nibble), apart from the code's own.
inline uint32_t HandHash(const std::string& text) {
  uint32_t h = 0;
  for (char c : text) {
    const auto u = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    h = (h << 4) + u;
    if ((h & 0xF0000000u) != 0) h |= (h & 0xF0000000u) >> 24;
  }
  return h & 0x7FFFFFFFu;
}

// Writes NAME.sqd and NAME.sqi with the messages chained in order, as another program
// lays them out: a base header of 256 bytes, frames from offset 256.
inline void WriteSquishArea(const TempDir& dir, const std::vector<FrameSpec>& messages,
                            const std::string& name = "echo") {
  std::string frames;
  std::string index;
  uint32_t previous = 0;
  uint32_t highest = 0;
  uint32_t first = 0;
  uint32_t last = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const FrameSpec& m = messages[i];
    const auto offset = static_cast<uint32_t>(256 + frames.size());
    const std::string body = m.control + m.text + std::string(1, '\0');
    const auto msg_length = static_cast<uint32_t>(238 + body.size());
    const uint32_t frame_length = msg_length + m.slack;
    PutLe(frames, 0xAFAE4453u, 4);
    PutLe(frames, i + 1 < messages.size() ? offset + 28 + frame_length : 0, 4);
    PutLe(frames, previous, 4);
    PutLe(frames, frame_length, 4);
    PutLe(frames, msg_length, 4);
    PutLe(frames, m.control.size(), 4);
    PutLe(frames, 0, 4);  // a message frame, reserved
    PutLe(frames, m.attributes, 4);
    PutField(frames, m.from, 36);
    PutField(frames, m.to, 36);
    PutField(frames, m.subject.empty() ? "Subject " + std::to_string(i + 1) : m.subject, 72);
    frames.append(16, '\0');                  // both addresses
    PutLe(frames, 0x414A214Au, 4);            // 1996-10-10 08:10:20, the date word low
    frames.append(4 + 2 + 4 + 36 + 4, '\0');  // arrived, UTC offset, references, uid
    PutField(frames, "10 Oct 96  08:10:20", 20);
    frames += body;
    frames.append(m.slack, '\0');
    const uint32_t uid = m.uid != 0 ? m.uid : static_cast<uint32_t>(i + 1);
    highest = std::max(highest, uid);
    PutLe(index, offset, 4);
    PutLe(index, uid, 4);
    PutLe(index, HandHash(m.to), 4);
    if (i == 0) first = offset;
    last = offset;
    previous = offset;
  }
  std::string data;
  PutLe(data, 256, 2);
  PutLe(data, 0, 2);
  PutLe(data, messages.size(), 4);  // NumMessages
  PutLe(data, messages.size(), 4);  // HighMessage
  PutLe(data, 0, 8);                // SkipMessages, HighWater
  PutLe(data, highest + 1, 4);      // NextUid
  PutField(data, (dir / name).substr(0, 77), 80);
  PutLe(data, first, 4);
  PutLe(data, last, 4);
  PutLe(data, 0, 8);  // no free frames
  PutLe(data, 256 + frames.size(), 4);
  PutLe(data, 0, 4);   // MaxMessages
  PutLe(data, 0, 2);   // KeepDays
  PutLe(data, 28, 2);  // FrameHeaderSize
  data.append(256 - data.size(), '\0');
  dir.WriteFile(name + ".sqd", data + frames);
  dir.WriteFile(name + ".sqi", index);
}

}  // namespace hnote::testing
