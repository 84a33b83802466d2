// Fixture builders for the Squish tests: areas created and opened on a test directory,
// notices saved the notifier's way, the files read back record by record, areas laid
// out frame by frame as other programs write them, and forked children.
#pragma once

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
  DecodeBaseHeader({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, h);
  return h;
}

inline void WriteBase(const TempDir& dir, const SquishBaseHeader& h) {
  std::string bytes = dir.ReadFile("echo.sqd");
  EncodeBaseHeader(h, {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()});
  dir.WriteFile("echo.sqd", bytes);
}

inline std::vector<SquishIndexRecord> ReadIndexFile(const TempDir& dir) {
  const std::string bytes = dir.ReadFile("echo.sqi");
  std::vector<SquishIndexRecord> records(bytes.size() / SquishIndexRecord::kSize);
  for (std::size_t i = 0; i < records.size(); ++i) {
    DecodeIndexRecord(std::span<const uint8_t, SquishIndexRecord::kSize>(
                          reinterpret_cast<const uint8_t*>(bytes.data()) + 12 * i, 12),
                      records[i]);
  }
  return records;
}

inline SquishFrameHeader ReadFrameAt(const TempDir& dir, uint32_t offset) {
  const std::string bytes = dir.ReadFile("echo.sqd");
  SquishFrameHeader h;
  if (offset + SquishFrameHeader::kSize <= bytes.size()) {
    DecodeFrameHeader(std::span<const uint8_t, SquishFrameHeader::kSize>(
                          reinterpret_cast<const uint8_t*>(bytes.data()) + offset, 28),
                      h);
  }
  return h;
}

inline void WriteFrameAt(const TempDir& dir, uint32_t offset, const SquishFrameHeader& h) {
  std::string bytes = dir.ReadFile("echo.sqd");
  if (bytes.size() < offset + 28) bytes.resize(offset + 28);
  EncodeFrameHeader(h,
                    std::span<uint8_t, 28>(reinterpret_cast<uint8_t*>(bytes.data()) + offset, 28));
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
};

// Writes "echo.sqd" and "echo.sqi" with the messages chained in order, as another
// program lays them out: base header of 256 bytes, frames from offset 256.
inline void WriteSquishArea(const TempDir& dir, const std::vector<FrameSpec>& messages) {
  std::string data(256, '\0');
  std::string index;
  SquishBaseHeader base;
  uint32_t previous = 0;
  uint32_t highest = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const FrameSpec& m = messages[i];
    const auto offset = static_cast<uint32_t>(data.size());
    const std::string body = m.control + m.text + std::string(1, '\0');
    SquishFrameHeader fh;
    fh.FrameId = kSquishFrameId;
    fh.PrevFrame = previous;
    fh.NextFrame = i + 1 < messages.size()
                       ? offset + 28 + 238 + static_cast<uint32_t>(body.size()) + m.slack
                       : 0;
    fh.MsgLength = 238 + static_cast<uint32_t>(body.size());
    fh.FrameLength = fh.MsgLength + m.slack;
    fh.ControlLength = static_cast<uint32_t>(m.control.size());
    std::string frame(28 + fh.FrameLength, '\0');
    EncodeFrameHeader(fh, std::span<uint8_t, 28>(reinterpret_cast<uint8_t*>(frame.data()), 28));
    SquishMessageHeader mh;
    mh.Attributes = m.attributes;
    mh.FromName = "Sam Sysop";
    mh.ToName = m.to;
    mh.Subject = "Subject " + std::to_string(i + 1);
    mh.WrittenStamp = 0x414A214Au;  // 1996-10-10 08:10:20, the date word low
    EncodeMessageHeader(
        mh, std::span<uint8_t, 238>(reinterpret_cast<uint8_t*>(frame.data()) + 28, 238));
    frame.replace(28 + 238, body.size(), body);
    data += frame;
    const uint32_t uid = m.uid != 0 ? m.uid : static_cast<uint32_t>(i + 1);
    highest = std::max(highest, uid);
    std::string record(12, '\0');
    EncodeIndexRecord({offset, uid, SquishHash(m.to)},
                      std::span<uint8_t, 12>(reinterpret_cast<uint8_t*>(record.data()), 12));
    index += record;
    if (i == 0) base.FirstFrame = offset;
    base.LastFrame = offset;
    previous = offset;
  }
  base.NumMessages = base.HighMessage = static_cast<uint32_t>(messages.size());
  base.NextUid = highest + 1;
  base.EndFrame = static_cast<uint32_t>(data.size());
  base.BaseName = EchoPrefix(dir);
  EncodeBaseHeader(base, {reinterpret_cast<uint8_t*>(data.data()), data.size()});
  dir.WriteFile("echo.sqd", data);
  dir.WriteFile("echo.sqi", index);
}

}  // namespace hnote::testing
