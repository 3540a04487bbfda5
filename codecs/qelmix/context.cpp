// The history update, the view tokens and the hash tables.
#include "codecs/qelmix/context.h"

#include <new>

namespace qelmix {

namespace {

// Newline, quote, '$', '*' and backslash are pushed but have no closer in OpenerOf. When one of
// them is on top, any closer clears the whole stack.
bool IsOpener(u8 c) {
  return c == 10 || c == '"' || c == '$' || c == '(' || c == '*' || c == '<' || c == '[' ||
         c == '\\' || c == '{';
}

int OpenerOf(u8 c) {
  switch (c) {
    case ')': return '(';
    case '>': return '<';
    case ']': return '[';
    case '}': return '{';
    default: return -1;
  }
}

u8 ShapeClass(u8 c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return 'a';
  if (c >= '0' && c <= '9') return '0';
  if (c == ' ' || c == 9 || c == 13) return ' ';
  return c;
}

}  // namespace

void advance(Hist& h, u8 c) {
  h.last = (h.last << 8) | c;
  ++h.pos;
  const int opener = OpenerOf(c);
  if (IsOpener(c)) {
    // The stack holds 16 openers; a full stack drops its oldest by shifting.
    if (h.depth == 16) {
      for (int i = 0; i < 15; ++i) h.brackets[i] = h.brackets[i + 1];
      h.depth = 15;
    }
    h.brackets[h.depth++] = c;
    h.since_bracket = 0;
  } else if (opener >= 0) {
    h.since_bracket = 0;
    if (h.depth > 0) {
      if (h.brackets[h.depth - 1] == opener) --h.depth;
      else h.depth = 0;
    }
  } else if (h.since_bracket < 255) {
    ++h.since_bracket;
  }
  // Letters are lowercased, so the word hash ignores case. Any other byte, digits included, ends
  // the word and moves it into prev_word.
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
    const u64 lower = c <= 'Z' ? c + 32 : c;
    h.word = (h.word + lower + 1) * 0x2F0F3B6D5A4C3E1Bull;
  } else if (h.word != 0) {
    h.prev_word = h.word;
    h.word = 0;
  }
  const u8 k = ShapeClass(c);
  // A run of letters, digits or spaces adds one class entry; other bytes are added each time. "ab1
  // x" gives the classes a, 0, space, a.
  if (!((k == 'a' || k == '0' || k == ' ') && (h.shape & 0xFF) == k)) h.shape = (h.shape << 8) | k;
}

int view_id(const std::string& t) {
  if (t == "O1" || t == "O2") return -1;
  if (t.size() == 2 && t[0] == 'O' && t[1] >= '3' && t[1] <= '8') return t[1] - '0';
  static const struct {
    const char* token;
    int id;
  } kNamed[] = {{"W0", 20}, {"W1", 21}, {"BR", 22}, {"H1", 30}, {"H2", 31}, {"S2", 32},
                {"S23", 33}, {"S24", 34}, {"A4", 35}, {"SB", 45}};
  for (const auto& v : kNamed) {
    if (t == v.token) return v.id;
  }
  return -2;
}

// Only O3, O4 and SB scale with the stream's bits; with bits 22 they get 19, 20 and 20. Listed ids
// get fixed sizes, and all others get bits − 1.
int default_view_bits(int id, int bits) {
  switch (id) {
    case 3: return bits - 3;
    case 4: return bits - 2;
    case 22: return 13;
    case 30: return 10;
    case 31: return 16;
    case 32: return 10;
    case 33: return 16;
    case 34: return 16;
    case 35: return 10;
    case 45: return bits - 2;
    default: return bits - 1;
  }
}

// shift = 64 − d, so the top d bits of a key pick one of the 2^d buckets in 64 << d bytes.
HTable::HTable(int d) : shift(64 - d), mem(std::size_t{64} << d, true) {
  if (!mem) throw std::bad_alloc();
  base = static_cast<u8*>(mem.data());
}

}  // namespace qelmix
