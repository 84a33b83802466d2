// Fixture builders for the JAM tests: the four files laid out byte by byte as other
// programs write them (little-endian appends, independent of the codec under test),
// and an area created or opened on a test directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/jam/jam_area.h"
#include "support/crc32.h"
#include "testing/temp_dir.h"

namespace hnote::testing {

inline std::string Le16(uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
inline std::string Le32(uint32_t v) { return Le16(static_cast<uint16_t>(v)) + Le16(v >> 16); }

inline std::string JamSubfieldBytes(uint16_t id, std::string_view data) {
  return Le16(id) + Le16(0) + Le32(static_cast<uint32_t>(data.size())) + std::string(data);
}

// The 1024 bytes of a base header.
inline std::string JamBaseBytes(uint32_t active, uint32_t mod_counter, uint32_t base_number = 1,
                                uint32_t created = 0) {
  std::string b = std::string("JAM", 4) + Le32(created) + Le32(mod_counter) + Le32(active) +
                  Le32(0xFFFFFFFF) + Le32(base_number);
  b.resize(1024, '\0');
  return b;
}

struct JamHeaderFields {
  uint32_t subfield_length = 0;  // 0: the length of the subfields given
  uint32_t msgid_crc = 0xFFFFFFFF;
  uint32_t reply_crc = 0xFFFFFFFF;
  uint32_t parent = 0, first_child = 0, next_sibling = 0;
  uint32_t written = 0, received = 0, processed = 0;
  uint32_t number = 0;
  uint32_t attributes = 0;
  uint32_t text_offset = 0, text_length = 0;
  uint32_t cost = 0;
  std::string subfields;
  std::string signature = std::string("JAM", 4);
  uint16_t revision = 1, reserved = 0;
  uint32_t times_read = 0, attributes2 = 0, password_crc = 0xFFFFFFFF;
};

inline std::string JamHeaderBytes(const JamHeaderFields& h) {
  const uint32_t length =
      h.subfield_length != 0 ? h.subfield_length : static_cast<uint32_t>(h.subfields.size());
  return h.signature + Le16(h.revision) + Le16(h.reserved) + Le32(length) + Le32(h.times_read) +
         Le32(h.msgid_crc) + Le32(h.reply_crc) + Le32(h.parent) + Le32(h.first_child) +
         Le32(h.next_sibling) + Le32(h.written) + Le32(h.received) + Le32(h.processed) +
         Le32(h.number) + Le32(h.attributes) + Le32(h.attributes2) + Le32(h.text_offset) +
         Le32(h.text_length) + Le32(h.password_crc) + Le32(h.cost) + h.subfields;
}

inline std::string JamIndexBytes(uint32_t name_crc, uint32_t header_offset) {
  return Le32(name_crc) + Le32(header_offset);
}

// A whole area of simple messages written as another program would: message k has
// the recipient and text given, headers one after the other from offset 1024.
struct JamMessageSpec {
  std::string to;
  std::string text;
  uint32_t attributes = 0;
  std::string extra_subfields{};  // before the recipient
};

inline void WriteJamArea(const TempDir& dir, std::string_view name,
                         const std::vector<JamMessageSpec>& messages, int32_t active = -1) {
  std::string jhr, jdt, jdx;
  int32_t counted = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const JamMessageSpec& m = messages[i];
    JamHeaderFields h;
    h.number = static_cast<uint32_t>(i + 1);
    h.attributes = m.attributes;
    h.text_offset = static_cast<uint32_t>(jdt.size());
    h.text_length = static_cast<uint32_t>(m.text.size());
    h.subfields = m.extra_subfields + JamSubfieldBytes(3, m.to) + JamSubfieldBytes(2, "Sysop");
    jdx += JamIndexBytes(JamNameCrc(m.to), static_cast<uint32_t>(1024 + jhr.size()));
    jhr += JamHeaderBytes(h);
    jdt += m.text;
    if ((m.attributes & kJamDeleted) == 0) ++counted;
  }
  const uint32_t count = static_cast<uint32_t>(active >= 0 ? active : counted);
  dir.WriteFile(std::string(name) + ".jhr", JamBaseBytes(count, count) + jhr);
  dir.WriteFile(std::string(name) + ".jdt", jdt);
  dir.WriteFile(std::string(name) + ".jdx", jdx);
}

// An area at dir/name, created first when `create` is set; *status is OpenArea's.
inline std::unique_ptr<JamArea> OpenJam(const TempDir& dir, std::string_view name = "general",
                                        bool create = true, Status* status = nullptr) {
  auto area = std::make_unique<JamArea>();
  area->AssignLocation(dir / name);
  if (create && !area->AreaExists()) area->CreateArea(0, 0);
  const Status opened = area->OpenArea();
  if (status != nullptr) *status = opened;
  return area;
}

// Saves a one-line message to the name; the status of SaveMessage.
inline Status SaveJamNote(MessageArea& area, std::string_view to, std::string_view line = "Hi") {
  area.BeginMessage();
  area.AppendLine(line);
  area.PutSender("Sysop");
  area.PutRecipient(to);
  area.PutTopic("Note");
  return area.SaveMessage();
}

// The whole text of the current message as NextTextChar gives it (after LoadHeader).
inline std::string JamTextOf(MessageArea& area) {
  std::string text;
  area.RewindText();
  while (!area.TextEnded()) text.push_back(area.NextTextChar());
  return text;
}

}  // namespace hnote::testing
