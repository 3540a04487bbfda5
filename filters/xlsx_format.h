// Pieces shared by the xlsx encoder and decoder: the byte values of the
// transformed form, the field numbering table, and the small grammar
// helpers both walks use. Internal to the filter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"

namespace vorn::xlsx {

inline constexpr u8 kMark = 0x01;  // placeholder of a value in the skeleton
inline constexpr u8 kSep = 0x03;   // separates sections and ends each value

inline bool Blank(u8 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// ---- The tag grammar. The encoder reads it in the XML, the decoder in the
// skeleton, which keeps every tag's bytes but its attribute values; each
// scan returns the offset of the first byte from `at` on that stops it, or n.

inline u64 SkipBlanks(const u8* d, u64 n, u64 at) {
  while (at < n && Blank(d[at])) ++at;
  return at;
}

// An element name ends at a blank, '<' or '>', and in a start tag also at
// '/' (the one of "<a/>").
inline u64 NameEnd(const u8* d, u64 n, u64 at, bool start_tag) {
  while (at < n && !Blank(d[at]) && d[at] != '<' && d[at] != '>' && !(start_tag && d[at] == '/')) ++at;
  return at;
}

// An attribute from its first byte at `at`: the name, then '=' between
// optional blanks, up to the opening quote (' or "). Sets *name and *quote
// (the quote's offset); false when the name is empty or '=' or the quote is
// missing.
bool AttributeHead(const u8* d, u64 n, u64 at, std::string_view* name, u64* quote);

// Key text -> field number, numbered in order of first sight. Open
// addressing over 64 slots at first, doubled before it is half full.
class KeyTable {
 public:
  KeyTable();
  // The key's field number, a new one when the key is new.
  u64 Find(std::string_view key);
  u64 size() const { return keys_.size(); }

 private:
  void Grow();
  std::vector<std::string> keys_;
  std::vector<u64> slots_;  // field number + 1; 0 = empty
};

// The column letters of a cell reference: 1 to 3 capitals followed by one
// or more digits and nothing else; otherwise empty.
std::string_view CellColumn(std::string_view text);

// For the '<' at `at`: 0 for an ordinary tag (or no next byte), else the
// offset just past the end of a comment, CDATA section, processing
// instruction or declaration, or -1 when it is not closed.
i64 Special(const u8* data, u64 n, u64 at);

// A canonical decimal integer: optional '-', 1 to 18 digits, no leading
// zero unless it is 0, no "-0".
bool ParseInteger(std::string_view text, i64* value);

// Values starting with one of these are written with a leading '!'.
inline bool NeedsEscape(std::string_view v) {
  return !v.empty() && (v[0] == '!' || v[0] == '+' || v[0] == '=' || v[0] == '~');
}

// The key of a text run: the innermost element's name, plus '#' and the
// column of the element enclosing it when that one is a cell.
struct Open {
  std::string_view name;
  std::string column;
};
std::string TextKey(const std::vector<Open>& stack);

}  // namespace vorn::xlsx
