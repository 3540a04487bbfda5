// The xlsx worksheet decoder: splits the payload into skeleton, counts and
// values, then walks the skeleton with the encoder's grammar, numbering
// fields the same way and putting each field's next decoded value in place
// of its placeholder. Every inconsistency fails; the output never grows
// past the caller's limit.
#include <cstring>
#include <string_view>

#include "filters/filter_xlsx.h"
#include "filters/xlsx_format.h"

namespace vorn {
namespace {

using namespace xlsx;

constexpr i64 kMaxInteger = 999999999999999999;       // 18 nines
// The largest gap between two 18-digit values is under 2 * 10^18, and this bound still fits in
// i64.
constexpr u64 kMaxDifference = 2000000000000000000ull;  // 2 * 10^18

// One field's coded values and the decoding state that runs through them.
struct Field {
  // The coded values are views into the payload, one for each occurrence, in the order the encoder
  // met them. next is the index of the next value to decode.
  std::vector<std::string_view> coded;
  u64 next = 0;
  bool have_previous = false;
  // previous is the last decoded text, used by '='. previous_int is the base for deltas, valid
  // only while have_int is set.
  std::string previous;
  bool have_int = false;
  i64 previous_int = 0;
};

bool DecodeValue(Field& f, std::string* text) {
  const std::string_view v = f.coded[f.next++];
  // '=' repeats the previous text of this field. It fails on the field's first value.
  if (v == "=") {
    if (!f.have_previous) return false;
    *text = f.previous;  // the integer state stays as it is
    return true;
  }
  // A delta: '+' adds to the last integer and '~' subtracts from it. For example, after 120, "~5"
  // gives 115 and "+30" gives 150.
  if (!v.empty() && (v[0] == '+' || v[0] == '~')) {
    const std::string_view digits = v.substr(1);
    // At most 19 digits keeps the u64 accumulation below 10^19, which has no overflow.
    if (!f.have_int || digits.empty() || digits.size() > 19) return false;
    u64 diff = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      diff = diff * 10 + u64(c - '0');
    }
    if (diff > kMaxDifference) return false;
    const i64 d = i64(diff);
    const i64 result = v[0] == '+' ? f.previous_int + d : f.previous_int - d;
    // With |previous| and diff both bounded, the sum fits in i64. The range check keeps the result
    // an integer that re-encodes the same way.
    if (result > kMaxInteger || result < -kMaxInteger) return false;
    *text = std::to_string(result);
  } else if (!v.empty() && v[0] == '!') {
    *text = std::string(v.substr(1));
  } else {
    *text = std::string(v);
  }
  f.have_previous = true;
  f.previous = *text;
  // Recomputed from the text, as the encoder tracks it. After an empty or non-integer value,
  // deltas fail until a plain integer appears.
  f.have_int = ParseInteger(*text, &f.previous_int);
  return true;
}

class Decoder {
 public:
  Decoder(std::vector<u8>* out, u64 limit) : out_(*out), limit_(limit) {}
  bool Run(const u8* data, u64 n);

 private:
  bool Emit(const u8* p, u64 len) {
    // Written as a subtraction, since out_ never exceeds limit_ and this cannot wrap the way size
    // + len could.
    if (len > limit_ - out_.size()) return false;
    out_.insert(out_.end(), p, p + len);
    return true;
  }
  bool Emit(std::string_view s) { return Emit(reinterpret_cast<const u8*>(s.data()), s.size()); }
  bool Next(const std::string& key, std::string* text) {
    // Find numbers keys in order of first sight, as the encoder does, so the walk must meet keys
    // in the same order. A key the encoder never saw gets a number past fields_ and fails.
    const u64 field = keys_.Find(key);
    if (field >= fields_.size() || fields_[field].next >= fields_[field].coded.size()) return false;
    return DecodeValue(fields_[field], text);
  }
  std::string_view View(u64 begin, u64 end) const {
    return std::string_view(reinterpret_cast<const char*>(s_ + begin), end - begin);
  }
  bool Walk();
  bool Text(u64& i);
  bool Close(u64& i);
  bool Start(u64& i);

  std::vector<u8>& out_;
  u64 limit_;
  // s_ points at the payload, and n_ is its length up to the first kSep.
  const u8* s_ = nullptr;  // the skeleton
  u64 n_ = 0;
  std::vector<Field> fields_;
  KeyTable keys_;
  std::vector<Open> stack_;
  bool have_row_ = false;
  std::string row_;  // a decoded value, so owned; the encoder's is a view of its input
};

bool Decoder::Text(u64& i) {
  u64 j = i;
  bool marked = false;
  while (j < n_ && s_[j] != '<') marked |= s_[j++] == kMark;
  if (!marked) {
    if (!Emit(s_ + i, j - i)) return false;
  } else {
    // The encoder writes a non-blank run as one lone mark byte. A run with a mark and anything
    // else, such as mark plus space, fails.
    if (j - i != 1) return false;
    std::string text;
    if (!Next(TextKey(stack_), &text) || !Emit(text)) return false;
  }
  i = j;
  return true;
}

bool Decoder::Close(u64& i) {
  if (stack_.empty()) return false;
  const u64 j = NameEnd(s_, n_, i + 2, false);
  const std::string_view name = View(i + 2, j);
  if (name.empty()) {
    // "</>": the encoder dropped the name of the innermost element.
    if (j >= n_ || s_[j] != '>') return false;
    if (!Emit("</") || !Emit(stack_.back().name) || !Emit(">")) return false;
    stack_.pop_back();
    i = j + 1;
    return true;
  }
  const u64 k = SkipBlanks(s_, n_, j);
  // A named close must match the innermost open element. Blanks before '>' are copied as they are.
  if (k >= n_ || s_[k] != '>' || stack_.back().name != name) return false;
  stack_.pop_back();
  if (!Emit(s_ + i, k + 1 - i)) return false;
  i = k + 1;
  return true;
}

bool Decoder::Start(u64& i) {
  const u64 j = NameEnd(s_, n_, i + 1, true);
  const std::string_view name = View(i + 1, j);
  if (name.empty() || !Emit(s_ + i, j - i)) return false;
  std::string column;
  bool spaced = false;
  u64 k = j;
  for (;;) {
    if (k >= n_) return false;
    const u8 c = s_[k];
    if (Blank(c)) {
      if (!Emit(&c, 1)) return false;
      ++k;
      spaced = true;
      continue;
    }
    // A self-closing tag pushes nothing, so it needs no close.
    if (c == '/' && k + 1 < n_ && s_[k + 1] == '>') {
      i = k + 2;
      return Emit("/>");
    }
    if (c == '>') {
      stack_.push_back({name, column});
      i = k + 1;
      return Emit(">");
    }
    // Attributes need a blank before them, the same rule the encoder keeps.
    if (!spaced) return false;
    const u64 a = k;
    std::string_view attribute;
    if (!AttributeHead(s_, n_, a, &attribute, &k)) return false;
    // The skeleton holds the value as a mark between its quotes.
    if (k + 2 >= n_ || s_[k + 1] != kMark || s_[k + 2] != s_[k]) return false;
    if (!Emit(s_ + a, k + 1 - a)) return false;

    std::string key(name);
    key += '@';
    key += attribute;
    std::string value;
    if (!Next(key, &value)) return false;
    // The row number is kept so that later cell references the encoder shortened can be rebuilt.
    if (attribute == "r" && name == "row") {
      have_row_ = true;
      row_ = value;
    } else if (attribute == "r" && name == "c") {
      // An all-capitals value is a shortened reference, because the encoder refuses such values in
      // the input. In row "7", "B" becomes "B7". Without an earlier row attribute it fails.
      if (!value.empty() && value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos) {
        if (!have_row_) return false;
        value += row_;
      }
      // The column is taken from the rebuilt value, so the keys of the cell's text match the
      // encoder's.
      column = std::string(CellColumn(value));
    }
    if (!Emit(value) || !Emit(s_ + k, 1)) return false;
    // Skips the opening quote, the mark and the closing quote.
    k += 3;
    spaced = false;
  }
}

bool Decoder::Walk() {
  u64 i = 0;
  while (i < n_) {
    if (s_[i] != '<') {
      if (!Text(i)) return false;
      continue;
    }
    if (i + 1 >= n_) return false;
    const i64 special = Special(s_, n_, i);
    if (special < 0) return false;
    if (special > 0) {
      // Comments, CDATA, processing instructions and declarations are copied verbatim, with no
      // values in them.
      if (!Emit(s_ + i, u64(special) - i)) return false;
      i = u64(special);
      continue;
    }
    if (!(s_[i + 1] == '/' ? Close(i) : Start(i))) return false;
  }
  return true;
}

bool Decoder::Run(const u8* data, u64 n) {
  // The layout is skeleton, kSep, counts, kSep, values. The encoder refuses input holding kSep, so
  // the first one ends the skeleton.
  const u8* sep1 = static_cast<const u8*>(std::memchr(data, kSep, n));
  if (!sep1) return false;
  const u8* counts = sep1 + 1;
  const u8* end = data + n;
  const u8* sep2 = static_cast<const u8*>(std::memchr(counts, kSep, u64(end - counts)));
  if (!sep2) return false;

  // Counts: 1 to 12 digits and a line feed each; their total can never
  // exceed the payload, since every value takes at least its separator.
  u64 total = 0;
  for (const u8* p = counts; p < sep2;) {
    u64 count = 0;
    int digits = 0;
    while (p < sep2 && *p >= '0' && *p <= '9' && digits < 13) count = count * 10 + (*p++ - '0'), ++digits;
    if (digits < 1 || digits > 12 || p >= sep2 || *p != '\n') return false;
    ++p;
    total += count;
    // Checked before resize, so a forged count cannot make the decoder allocate more than the
    // payload could fill.
    if (total > n) return false;
    fields_.emplace_back();
    fields_.back().coded.reserve(count);
    fields_.back().coded.resize(count);
  }
  const u8* v = sep2 + 1;
  // Values are taken field by field, each ended by kSep, in the order of the counts.
  for (Field& f : fields_) {
    for (std::string_view& value : f.coded) {
      const u8* stop = static_cast<const u8*>(std::memchr(v, kSep, u64(end - v)));
      if (!stop) return false;
      value = std::string_view(reinterpret_cast<const char*>(v), u64(stop - v));
      v = stop + 1;
    }
  }
  // Bytes left after the last value fail.
  if (v != end) return false;

  s_ = data;
  n_ = u64(sep1 - data);
  out_.clear();
  out_.reserve(std::min<u64>(2 * n, limit_));
  if (!Walk()) return false;
  for (const Field& f : fields_) {
    // Every value of every field must have been used by the walk.
    if (f.next != f.coded.size()) return false;
  }
  // A field that no key reached, such as one with a count of 0, leaves the two sizes unequal and
  // fails.
  return keys_.size() == fields_.size();
}

}  // namespace

bool XlsxDecode(const u8* data, u64 n, std::vector<u8>* out, u64 limit) {
  Decoder decoder(out, limit);
  if (decoder.Run(data, n)) return true;
  // On failure the output is cleared, so no partial file is left.
  out->clear();
  return false;
}

}  // namespace vorn
