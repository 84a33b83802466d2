#include "tool/charset.h"

#include <iconv.h>

#include <cerrno>
#include <map>
#include <utility>

#include "platform/console.h"
#include "platform/dos_clock.h"
#include "support/text.h"
#include "tool/message_text.h"
#include "tool/tool_failure.h"

namespace hnote::tool {

namespace {

constexpr char kUtf8[] = "UTF-8";
constexpr char kSoftReturn = '\x8D';

// CHRS identifiers that are not the names iconv gives their sets, with the name a CHRS
// line of ours gives them. Identifiers iconv knows as they are (CP866, KOI8-R, UTF-8)
// need no row.
struct Identifier {
  const char* chrs;
  const char* iconv_name;
  const char* name;
};
constexpr Identifier kIdentifiers[] = {
    {"IBMPC", "CP437", "CP437"},
    {"+7_FIDO", "CP866", "CP866"},
    {"+7", "CP866", "CP866"},
    {"ALT", "CP866", "CP866"},
    {"LATIN-1", "ISO-8859-1", "LATIN-1"},
    {"LATIN-2", "ISO-8859-2", "LATIN-2"},
    {"LATIN-5", "ISO-8859-9", "LATIN-5"},
    {"LATIN-9", "ISO-8859-15", "LATIN-9"},
    {"ISO-8859-1", "ISO-8859-1", "LATIN-1"},
    {"ISO-8859-2", "ISO-8859-2", "LATIN-2"},
    {"ISO-8859-15", "ISO-8859-15", "LATIN-9"},
    {"MAC", "MACINTOSH", "MAC"},
    {"UTF8", "UTF-8", "UTF-8"},
    {"FRENCH", "ISO646-FR", "FRENCH"},
    {"CANADIAN", "ISO646-CA", "CANADIAN"},
    {"GERMAN", "ISO646-DE", "GERMAN"},
    {"ITALIAN", "ISO646-IT", "ITALIAN"},
    {"NORWEIG", "ISO646-NO", "NORWEIG"},
    {"PORTU", "ISO646-PT", "PORTU"},
    {"SPANISH", "ISO646-ES", "SPANISH"},
    {"SWEDISH", "ISO646-SE", "SWEDISH"},
    {"FINNISH", "ISO646-SE", "FINNISH"},
    {"UK", "ISO646-GB", "UK"},
};

// The conversions of a run, each opened once: opening one loads the system's module.
class Converters {
 public:
  ~Converters() {
    for (auto& [names, cd] : open_) {
      if (cd != Closed()) iconv_close(cd);
    }
  }
  // (iconv_t)-1 when the system has no such conversion.
  iconv_t Get(std::string_view from, std::string_view to) {
    auto key = std::make_pair(std::string(from), std::string(to));
    auto found = open_.find(key);
    if (found == open_.end()) {
      found = open_.emplace(key, iconv_open(key.second.c_str(), key.first.c_str())).first;
    }
    return found->second;
  }
  static iconv_t Closed() { return reinterpret_cast<iconv_t>(-1); }

 private:
  std::map<std::pair<std::string, std::string>, iconv_t> open_;
};

// One set per thread: an iconv descriptor keeps the state of its conversion, and the
// news server converts in several sessions at once.
Converters& OpenConverters() {
  static thread_local Converters converters;
  return converters;
}

// The length of the UTF-8 character at `at`, 1 for a byte that starts none, so that a bad
// byte is passed over alone.
std::size_t CharacterLength(std::string_view text, std::size_t at) {
  const std::size_t length = DecodeUtf8(text, at).length;
  return length == 0 ? 1 : length;
}

// Runs a conversion over the whole input; at a sequence it cannot take, bad appends
// what stands for it and says how many bytes to pass over.
template <typename Bad>
void RunConversion(iconv_t cd, std::string_view in, std::string& out, Bad bad) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh start
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  char buffer[4096];
  while (left > 0) {
    char* dst = buffer;
    std::size_t room = sizeof buffer;
    const std::size_t result = iconv(cd, &src, &left, &dst, &room);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
      const std::size_t skip = std::min(left, bad(std::string_view(src, left)));
      src += skip;
      left -= skip;
    }
  }
  char* dst = buffer;
  std::size_t room = sizeof buffer;
  iconv(cd, nullptr, nullptr, &dst, &room);  // the end of a stateful set
  out.append(buffer, static_cast<std::size_t>(dst - buffer));
}

iconv_t ConverterOrFail(std::string_view from, std::string_view to) {
  const iconv_t cd = OpenConverters().Get(from, to);
  if (cd == Converters::Closed()) {
    Fail("this system cannot convert " + std::string(from) + " to " + std::string(to));
  }
  return cd;
}

// Whether byte 0x8D is a letter of an eight-bit set: the letters of the Latin, Greek,
// Cyrillic, Hebrew and Arabic blocks are, the C1 controls, the box drawing and the
// signs are not.
bool SoftReturnIsLetter(const std::string& iconv_name) {
  std::string decoded;
  bool invalid = false;
  RunConversion(ConverterOrFail(iconv_name, kUtf8), std::string_view(&kSoftReturn, 1), decoded,
                [&](std::string_view) {
                  invalid = true;
                  return std::size_t{1};
                });
  if (invalid || decoded.empty()) return false;
  const char32_t c = DecodeUtf8(decoded, 0).value;
  if (c == 0xAA || c == 0xB5 || c == 0xBA) return true;
  return c >= 0xC0 && c < 0x2000 && c != 0xD7 && c != 0xF7;
}

// The set of a name, checked with iconv when asked: the default needs no check before a
// text needs it, and a run that shows only ASCII never loads a converter.
std::optional<Charset> MakeCharset(const std::string& upper, bool check) {
  Charset charset;
  charset.name = upper;
  charset.iconv_name = upper;
  for (const Identifier& id : kIdentifiers) {
    if (upper == id.chrs) {
      charset.name = id.name;
      charset.iconv_name = id.iconv_name;
    }
  }
  // iconv's names of the IBM code pages are the CHRS names with "CP".
  if (charset.name.starts_with("IBM") && charset.name.size() > 3 &&
      charset.name.find_first_not_of("0123456789", 3) == std::string::npos) {
    charset.name = "CP" + charset.name.substr(3);
  }
  if (check && (OpenConverters().Get(charset.iconv_name, kUtf8) == Converters::Closed() ||
                OpenConverters().Get(kUtf8, charset.iconv_name) == Converters::Closed())) {
    return std::nullopt;
  }
  if (charset.iconv_name == kUtf8) {
    charset.level = 4;
  } else if (charset.iconv_name.starts_with("ISO646-") || charset.iconv_name == "ASCII") {
    charset.level = 1;
  }
  return charset;
}

}  // namespace

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::optional<Charset> FindCharset(std::string_view name) {
  static thread_local std::map<std::string, std::optional<Charset>> known;
  std::string upper = UpperText(TrimBoth(name, ' '));
  auto found = known.find(upper);
  if (found == known.end()) found = known.emplace(upper, MakeCharset(upper, true)).first;
  return found->second;
}

bool SoftReturnIn(const Charset& charset) {
  if (charset.level == 4) return false;  // part of a character there
  if (charset.level == 1) return true;   // a seven-bit set has no byte 0x8D of its own
  static thread_local std::map<std::string, bool> known;
  auto found = known.find(charset.iconv_name);
  if (found == known.end()) {
    found = known.emplace(charset.iconv_name, !SoftReturnIsLetter(charset.iconv_name)).first;
  }
  return found->second;
}

Charset AreaCharset(const std::string& option) {
  std::string name = option;
  std::string source = "--charset";
  if (name.empty()) {
    name = Host().Variable("HNOTE_CHARSET").value_or("");
    source = "HNOTE_CHARSET";
  }
  if (name.empty()) return *MakeCharset(kDefaultCharset, false);
  std::optional<Charset> charset = FindCharset(name);
  if (!charset) {
    UsageError(source + " names the character set \"" + name +
               "\", which this system cannot convert (e.g. CP437, CP850, CP866, CP1251, "
               "KOI8-R, LATIN-1, UTF-8)");
  }
  return *charset;
}

std::optional<std::string> CharsetNameOfLine(std::string_view line) {
  if (line.empty() || line[0] != '\x01') return std::nullopt;
  line.remove_prefix(1);
  const std::size_t end = line.find_first_of(": ");
  if (end == std::string_view::npos) return std::nullopt;
  const std::string keyword = UpperText(line.substr(0, end));
  if (keyword != "CHRS" && keyword != "CHARSET" && keyword != "CODEPAGE") return std::nullopt;
  std::string_view rest = line.substr(end);
  const std::size_t start = rest.find_first_not_of(": ");
  if (start == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(start);
  const std::string identifier = UpperText(rest.substr(0, rest.find(' ')));
  if (keyword == "CODEPAGE" && identifier.find_first_not_of("0123456789") == std::string::npos) {
    return "CP" + identifier;
  }
  return identifier;
}

Charset TextCharset(std::string_view text, const Charset& fallback) {
  Charset found = fallback;
  ForEachTextLine(text, [&](std::string_view line) {
    if (const std::optional<std::string> name = CharsetNameOfLine(line)) {
      if (std::optional<Charset> charset = FindCharset(*name)) {
        found = *charset;
        return false;
      }
    }
    return true;
  });
  return found;
}

std::string ChrsLine(const Charset& charset) {
  return "\x01"
         "CHRS: " +
         charset.name + " " + std::to_string(charset.level);
}

Conversion Convert(std::string_view text, std::string_view from_iconv, std::string_view to_iconv) {
  Conversion result;
  std::string utf8;
  RunConversion(ConverterOrFail(from_iconv, kUtf8), text, utf8, [&](std::string_view) {
    result.invalid = true;
    utf8 += '?';
    return std::size_t{1};
  });
  if (to_iconv == kUtf8) {
    result.text = std::move(utf8);
    return result;
  }
  RunConversion(ConverterOrFail(kUtf8, to_iconv), utf8, result.text, [&](std::string_view rest) {
    const std::size_t length = CharacterLength(rest, 0);
    result.lacking.emplace_back(rest.substr(0, length));
    result.text += '?';
    return length;
  });
  return result;
}

std::string ToUtf8(std::string_view text, const Charset& charset) {
  // ASCII is itself in every set but the seven-bit national ones.
  if (charset.level != 1 && IsAscii(text)) return std::string(text);
  return Convert(text, charset.iconv_name, kUtf8).text;
}

std::string EscapedUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      // A C1 control: a terminal may take U+009B for the start of a sequence.
      out += "M-";
      byte = static_cast<unsigned char>(utf8[++i]) - 0x80;
    }
    if (byte < 0x20 || byte == 0x7F) {
      out += '^';
      out += static_cast<char>(byte ^ 0x40);
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

std::size_t Utf8Length(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string_view Utf8Prefix(std::string_view utf8, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < utf8.size(); ++at) {
    if ((static_cast<unsigned char>(utf8[at]) & 0xC0) != 0x80 && seen++ == count) break;
  }
  return utf8.substr(0, at);
}

std::string UpperUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Character c = DecodeUtf8(utf8, i);
    if (c.length == 0) {
      out += utf8[i++];  // no character: kept as it is
      continue;
    }
    AppendUtf8(out, UnicodeUpper(c.value));
    i += c.length;
  }
  return out;
}

}  // namespace hnote::tool
