// Fixture builders for the Ezycom tests: header records laid out byte by byte at their
// offsets as other programs write them, a base directory with its tables, and a test
// body run in forked processes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/ezycom/ezycom_area.h"
#include "support/le_coding.h"
#include "testing/open_area.h"
#include "testing/temp_dir.h"

namespace hnote::testing {

struct EzyFields {
  uint16_t parent = 0;
  uint16_t first_child = 0;
  int32_t text_offset = 0;
  int32_t text_length = 0;
  uint16_t dest[4] = {0, 0, 0, 0};
  uint16_t orig[4] = {0, 0, 0, 0};
  uint16_t cost = 0;
  uint8_t attributes = 0;
  uint8_t net_attributes = 0;
  uint32_t written = 0;
  std::string to{};
  std::string from{};
  std::string subject{};
};

// A length byte, then the characters (the caller keeps them within the field).
inline void PutText(std::string& bytes, std::size_t offset, std::string_view text) {
  bytes[offset] = static_cast<char>(text.size());
  bytes.replace(offset + 1, text.size(), text);
}

// The 186 bytes of one header record.
inline std::string EzyHeaderBytes(const EzyFields& f) {
  std::string b(186, '\0');
  auto* p = reinterpret_cast<uint8_t*>(b.data());
  StoreLe16(p + 0, f.parent);
  StoreLe16(p + 2, f.first_child);
  StoreLe32(p + 4, static_cast<uint32_t>(f.text_offset));
  StoreLe32(p + 8, static_cast<uint32_t>(f.text_length));
  for (int i = 0; i < 4; ++i) StoreLe16(p + 12 + 2 * i, f.dest[i]);
  for (int i = 0; i < 4; ++i) StoreLe16(p + 20 + 2 * i, f.orig[i]);
  StoreLe16(p + 28, f.cost);
  p[30] = f.attributes;
  p[31] = f.net_attributes;
  StoreLe32(p + 33, f.written);
  StoreLe32(p + 37, f.written);
  PutText(b, 41, f.to);
  PutText(b, 77, f.from);
  PutText(b, 113, f.subject);
  return b;
}

// A base directory with area 1's directory and the shared tables as a new base has
// them; messages are added as header records and texts.
class EzyBase {
 public:
  explicit EzyBase(const TempDir& dir, uint16_t area = 1, std::string sub = "area1")
      : dir_(dir), area_(area), sub_(std::move(sub)) {
    dir_.MakeDirectory(sub_);
    dir_.WriteFile("msgfast.bbs", "");
    dir_.WriteFile("msgexprt.bbs", std::string(1024, '\0'));
    dir_.WriteFile("msgcount.bbs", std::string(2048, '\0'));
  }

  std::string Location() const {
    std::string number = std::to_string(area_);
    return std::string(4 - number.size(), '0') + number + dir_.path();
  }
  std::string Number() const {
    std::string number = std::to_string(area_);
    return std::string(3 - number.size(), '0') + number;
  }
  std::string HeaderName() const { return sub_ + "/msgh" + Number() + ".bbs"; }
  std::string TextName() const { return sub_ + "/msgt" + Number() + ".bbs"; }

  // Appends a message: its text at the end of the text file, its header after the last.
  void Add(EzyFields f, std::string_view text) {
    f.text_offset = static_cast<int32_t>(texts_.size());
    if (f.text_length == 0) f.text_length = static_cast<int32_t>(text.size());
    texts_ += text;
    headers_ += EzyHeaderBytes(f);
    Write();
  }
  // Replaces the files with the given bytes.
  void SetHeaders(std::string bytes) {
    headers_ = std::move(bytes);
    Write();
  }
  void SetTexts(std::string bytes) {
    texts_ = std::move(bytes);
    Write();
  }
  void Write() const {
    dir_.WriteFile(HeaderName(), headers_);
    dir_.WriteFile(TextName(), texts_);
  }
  const std::string& headers() const { return headers_; }

 private:
  const TempDir& dir_;
  uint16_t area_;
  std::string sub_;
  std::string headers_;
  std::string texts_;
};

inline std::unique_ptr<EzycomArea> OpenEzycom(const std::string& location,
                                              Status* status = nullptr) {
  return OpenAreaAt<EzycomArea>(location, status);
}

}  // namespace hnote::testing
