/*
 * Parses a comma-separated list of name patterns and decides whether a name matches it. Parse
 * turns each pattern into items, or gives nullopt at the first malformed place. Matches decodes
 * the name once and tries the patterns from the last to the first, so the first hit decides and a
 * leading "!" makes it a no. Names and pattern literals are decoded by the same NextChar, so a
 * malformed byte in a pattern still matches the same byte in a name.
 */
#include "nntp/wildmat.h"

#include <cstddef>

namespace hnote::nntp {
namespace {

// One code point from UTF-8 at text[pos], advancing pos. A byte that does not begin a
// well-formed sequence stands for itself, moved out of the code point range so that it
// never equals a real character.
char32_t NextChar(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(pos);
  size_t length = first < 0x80           ? 1
                  : (first >> 5) == 0x6  ? 2
                  : (first >> 4) == 0xE  ? 3
                  : (first >> 3) == 0x1E ? 4
                                         : 0;
  if (length == 1) {
    ++pos;
    return first;
  }
  if (length != 0 && pos + length <= text.size()) {
    // Keeps the payload bits of the first byte: for C3 BC the length is 2, the mask 0x1F leaves 3,
    // and the next byte makes it (3 << 6) | 0x3C = 0xFC.
    char32_t cp = first & (0x7F >> length);
    bool ok = true;
    for (size_t i = 1; i < length && ok; ++i) {
      ok = (byte(pos + i) & 0xC0) == 0x80;
      cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    if (ok) {
      pos += length;
      return cp;
    }
  }
  // Only one byte is passed, so whatever follows a broken sequence is decoded afresh.
  ++pos;
  return 0x110000 + first;
}

char32_t Fold(char32_t c, bool fold_case) {
  return fold_case && c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

bool ItemMatches(const Wildmat::Item& item, char32_t c, bool fold_case) {
  switch (item.kind) {
    case Wildmat::Item::kLiteral:
      return Fold(item.ch, fold_case) == Fold(c, fold_case);
    case Wildmat::Item::kOne:
      return true;
    case Wildmat::Item::kClass: {
      bool in = false;
      for (auto [lo, hi] : item.ranges) {
        // The range is tried as written and then folded. "[A-C]" takes "b" only when folded, while
        // "[Z-a]" takes "_" only as written, since folding turns it into the empty range z to a.
        if ((c >= lo && c <= hi) ||
            (fold_case && Fold(c, true) >= Fold(lo, true) && Fold(c, true) <= Fold(hi, true))) {
          in = true;
          break;
        }
      }
      return in != item.negated;
    }
    // A run has no single character to compare; PatternMatches deals with it before calling here.
    case Wildmat::Item::kRun:
      break;
  }
  return false;
}

// Greedy matching that backs up only to the last "*": time linear in the name for each
// star, never exponential, whatever the pattern.
bool PatternMatches(const std::vector<Wildmat::Item>& items, const std::u32string& name,
                    bool fold_case) {
  size_t p = 0, n = 0;
  // `star` is the last run met and star_n the place in the name where what follows it is being
  // tried.
  size_t star = std::u32string::npos, star_n = 0;
  while (n < name.size()) {
    if (p < items.size() && items[p].kind == Wildmat::Item::kRun) {
      star = p++;
      star_n = n;
    } else if (p < items.size() && ItemMatches(items[p], name[n], fold_case)) {
      ++p;
      ++n;
    } else if (star != std::u32string::npos) {
      // The run swallows one more character and the rest is tried again. For "*.b" on "a.b.b", the
      // try at 1 leaves ".b" over, so it goes on from 2 and succeeds from 3.
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < items.size() && items[p].kind == Wildmat::Item::kRun) ++p;
  // The name is used up, so the pattern must be too, apart from runs at its end, which may be
  // empty.
  return p == items.size();
}

// One literal character at text[pos], after a backslash when there is one.
std::optional<char32_t> LiteralAt(std::string_view text, size_t& pos) {
  if (text[pos] == '\\') {
    if (++pos >= text.size()) return std::nullopt;
  }
  return NextChar(text, pos);
}

}  // namespace

std::optional<Wildmat> Wildmat::Parse(std::string_view text, bool fold_case) {
  Wildmat result;
  result.fold_case_ = fold_case;
  size_t pos = 0;
  while (true) {
    Pattern pattern;
    if (pos < text.size() && text[pos] == '!') {
      pattern.excludes = true;
      ++pos;
    }
    // Commas in a class or after a backslash are consumed further down, so one seen here does
    // separate patterns.
    while (pos < text.size() && text[pos] != ',') {
      Item item;
      const char c = text[pos];
      if (c == '*') {
        item.kind = Item::kRun;
        ++pos;
      } else if (c == '?') {
        item.kind = Item::kOne;
        ++pos;
      } else if (c == '[') {
        item.kind = Item::kClass;
        ++pos;
        if (pos < text.size() && text[pos] == '^') {
          item.negated = true;
          ++pos;
        }
        // A "]" right after the opening, or after "^", is a member: "[]a]" holds "]" and "a".
        bool first = true;
        while (pos < text.size() && (text[pos] != ']' || first)) {
          first = false;
          auto lo = LiteralAt(text, pos);
          if (!lo) return std::nullopt;
          char32_t hi = *lo;
          // A "-" just before the closing "]" is an ordinary member, so "[a-]" holds "a" and "-".
          if (pos + 1 < text.size() && text[pos] == '-' && text[pos + 1] != ']') {
            ++pos;
            auto upper = LiteralAt(text, pos);
            if (!upper) return std::nullopt;
            hi = *upper;
          }
          if (hi < *lo) return std::nullopt;
          item.ranges.emplace_back(*lo, hi);
        }
        if (pos >= text.size()) return std::nullopt;  // no closing "]"
        ++pos;
      } else {
        auto literal = LiteralAt(text, pos);
        if (!literal) return std::nullopt;
        item.ch = *literal;
      }
      pattern.items.push_back(std::move(item));
    }
    // Refuses "a,,b" and a lone "!". It catches "a," as well: the comma is passed below, and the
    // next round finds no items.
    if (pattern.items.empty()) return std::nullopt;
    result.patterns_.push_back(std::move(pattern));
    if (pos >= text.size()) break;
    ++pos;  // the comma
  }
  return result;
}

bool Wildmat::Matches(std::string_view name) const {
  std::u32string chars;
  chars.reserve(name.size());
  for (size_t pos = 0; pos < name.size();) chars.push_back(NextChar(name, pos));
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (PatternMatches(it->items, chars, fold_case_)) return !it->excludes;
  }
  // Exclusions alone match no name: "!local.*" gives false for "ru.fido" too.
  return false;
}

}  // namespace hnote::nntp
