// Fixture builders for the Hudson tests: base files laid out byte by byte as other
// programs write them (independent of the format's own codec), a board opened on a
// test directory, and a body run in a forked process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/hudson/hudson_area.h"
#include "testing/open_area.h"
#include "testing/temp_dir.h"

namespace hnote::testing {

inline void PutWord(std::string& bytes, uint16_t v) {
  bytes.push_back(static_cast<char>(v & 0xFF));
  bytes.push_back(static_cast<char>(v >> 8));
}

// A length-prefixed text of `capacity`, the bytes behind it filled with `fill`.
inline void PutPascal(std::string& bytes, std::string_view text, std::size_t capacity,
                      char fill = '\0') {
  bytes.push_back(static_cast<char>(text.size()));
  bytes.append(text);
  bytes.append(capacity - text.size(), fill);
}

struct RawMessage {
  uint16_t number = 1;
  uint8_t board = 1;
  std::string to = "Sysop";
  std::string from = "Caller";
  std::string subject = "Hello";
  std::string date = "01-02-96";
  std::string time = "10:20";
  std::string text = "Hi\r";  // split into 255-character blocks
  uint8_t attributes = 0x40;
  uint8_t net_attributes = 0;
  // In place of the blocks the text takes (damaged headers).
  int block_count = -1;
};

inline std::string HeaderBytes(const RawMessage& m, uint16_t first_block, uint16_t blocks) {
  std::string b;
  PutWord(b, m.number);
  PutWord(b, 0);  // parent
  PutWord(b, 0);  // first child
  PutWord(b, 0);
  PutWord(b, first_block);
  PutWord(b, blocks);
  for (int i = 0; i < 4; ++i) PutWord(b, 0);  // nets and nodes
  b.push_back(0);                             // zones
  b.push_back(0);
  PutWord(b, 0);  // cost
  b.push_back(static_cast<char>(m.attributes));
  b.push_back(static_cast<char>(m.net_attributes));
  b.push_back(static_cast<char>(m.board));
  PutPascal(b, m.time, 5);
  PutPascal(b, m.date, 8);
  PutPascal(b, m.to, 35);
  PutPascal(b, m.from, 35);
  PutPascal(b, m.subject, 72);
  return b;
}

inline std::vector<std::string> TextBlocks(std::string_view text) {
  std::vector<std::string> blocks;
  do {
    const std::string_view part = text.substr(0, 255);
    std::string block(1, static_cast<char>(part.size()));
    block.append(part);
    block.append(255 - part.size(), '\0');
    blocks.push_back(block);
    text.remove_prefix(part.size());
  } while (!text.empty());
  return blocks;
}

// Writes a whole base (upper-case names, as DOS programs make them) holding the
// messages in order; the counters count those not deleted.
inline void WriteBase(const TempDir& dir, const std::vector<RawMessage>& messages,
                      uint16_t low_number = 1) {
  std::string hdr, idx, toidx, txt;
  uint16_t high = 0, active = 0;
  std::vector<uint16_t> board_active(200, 0);
  for (const RawMessage& m : messages) {
    const std::vector<std::string> blocks = TextBlocks(m.text);
    const auto first = static_cast<uint16_t>(txt.size() / 256);
    for (const std::string& block : blocks) txt += block;
    const auto count = static_cast<uint16_t>(m.block_count >= 0 ? m.block_count : blocks.size());
    hdr += HeaderBytes(m, first, count);
    const bool deleted = m.attributes & 1;
    PutWord(idx, deleted ? 65535 : m.number);
    idx.push_back(static_cast<char>(m.board));
    PutPascal(toidx, deleted ? "* Deleted *" : (m.attributes & 0x10) ? "* Received *" : m.to, 35);
    if (m.number > high) high = m.number;
    if (!deleted) {
      ++active;
      if (m.board >= 1 && m.board <= 200) ++board_active[m.board - 1];
    }
  }
  std::string info;
  PutWord(info, low_number);
  PutWord(info, high);
  PutWord(info, active);
  for (uint16_t n : board_active) PutWord(info, n);
  dir.WriteFile("MSGINFO.BBS", info);
  dir.WriteFile("MSGHDR.BBS", hdr);
  dir.WriteFile("MSGIDX.BBS", idx);
  dir.WriteFile("MSGTOIDX.BBS", toidx);
  dir.WriteFile("MSGTXT.BBS", txt);
}

// "003/tmp/hnote-test-x/": board 3 of the base in the directory.
inline std::string BoardLocation(const std::string& directory, int board) {
  char number[8];
  std::snprintf(number, sizeof number, "%03d", board);
  return number + directory + "/";
}

inline std::unique_ptr<HudsonArea> OpenBoard(const TempDir& dir, int board,
                                             Status* status = nullptr) {
  return OpenAreaAt<HudsonArea>(BoardLocation(dir.path(), board), status);
}

// Saves a local message with the given recipient and text lines; gives the status.
inline Status PostTo(HudsonArea& area, std::string_view to, std::string_view line = "Hello") {
  area.BeginMessage();
  area.AppendLine(line);
  area.PutSender("Sysop");
  area.PutRecipient(to);
  area.PutTopic("Notice");
  area.PutDateText("10-07-96");
  area.PutTimeText("11:20:31");
  area.MarkLocal(true);
  return area.SaveMessage();
}

// The numbers of the board's messages, by walking it forward.
inline std::vector<int32_t> BoardNumbers(HudsonArea& area) {
  std::vector<int32_t> numbers;
  for (area.SeekFrom(1); area.SeekSucceeded(); area.SeekForward()) {
    area.LoadHeader();
    numbers.push_back(area.MessageNumber());
  }
  return numbers;
}

}  // namespace hnote::testing
