// The xlsx worksheet encoder: walks the XML once, copying the structure to
// the skeleton and collecting every value (as a view into the input) in its
// field, then codes each field plainly or with integer deltas, whichever
// costs fewer bytes.
#include <cstdio>
#include <string_view>

#include "filters/filter_xlsx.h"
#include "filters/xlsx_format.h"

namespace vorn {
namespace {

using namespace xlsx;

// The count of decimal digits: 0 gives 1, and 999 gives 3.
u64 Digits(u64 v) {
  u64 d = 1;
  while (v >= 10) v /= 10, ++d;
  return d;
}

// Taken in u64, so the gap between any two i64 values cannot overflow.
u64 AbsDiff(i64 a, i64 b) { return a >= b ? u64(a) - u64(b) : u64(b) - u64(a); }

void Append(std::vector<u8>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// The escape keeps a literal such as "+5" or "=" from being read as a delta or a repeat.
void AppendLiteral(std::vector<u8>& out, std::string_view v) {
  if (NeedsEscape(v)) out.push_back('!');
  Append(out, v);
}

// Codes one field's values, each followed by kSep.
void CodeField(const std::vector<std::string_view>& values, std::vector<u8>& out) {
  // The first pass prices both codings in bytes, separator included. The second pass writes the
  // cheaper one.
  u64 plain = 0, delta = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string_view v = values[i];
    // A literal costs its length, one byte for the escape if it needs one, and the separator.
    const u64 literal = v.size() + NeedsEscape(v) + 1;
    i64 a, b;
    if (i == 0) {
      plain += literal, delta += literal;
    } else if (v == values[i - 1]) {
      plain += 2, delta += 2;
    } else if (ParseInteger(v, &a) && ParseInteger(values[i - 1], &b)) {
      // For example, "1500" after "1498" costs 5 bytes plain but 3 as "+2".
      plain += literal, delta += 2 + Digits(AbsDiff(a, b));
    } else {
      plain += literal, delta += literal;
    }
  }
  // A tie keeps the plain coding.
  const bool deltas = delta < plain;

  bool have_int = false;
  i64 previous_int = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string_view v = values[i];
    i64 x;
    const bool is_int = ParseInteger(v, &x);
    if (!deltas) {
      if (i > 0 && v == values[i - 1]) {
        out.push_back('=');
      } else {
        AppendLiteral(out, v);  // nothing for an empty value
      }
    } else if (v.empty()) {
      if (i > 0 && values[i - 1].empty()) out.push_back('=');
      have_int = false;
    } else if (!is_int) {
      if (i > 0 && v == values[i - 1]) {
        out.push_back('=');
      } else {
        AppendLiteral(out, v);
      }
      // After a non-integer there is no base, so the next integer is written in full.
      have_int = false;
    } else {
      if (i == 0) {
        // A canonical integer starts with a digit or '-', so it never needs the escape.
        Append(out, v);
      } else if (v == values[i - 1]) {
        out.push_back('=');
      } else if (have_int) {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%c%llu", x >= previous_int ? '+' : '~',
                      static_cast<unsigned long long>(AbsDiff(x, previous_int)));
        Append(out, digits);
      } else {
        Append(out, v);
      }
      have_int = true;
      previous_int = x;
    }
    out.push_back(kSep);
  }
}

class Encoder {
 public:
  // Only a starting capacity; the skeleton grows as needed.
  Encoder(const u8* data, u64 n) : d_(data), n_(n) { skeleton_.reserve(n / 2); }

  bool Run(std::vector<u8>* out);

 private:
  std::string_view View(u64 begin, u64 end) const {
    return std::string_view(reinterpret_cast<const char*>(d_ + begin), end - begin);
  }
  void AddValue(const std::string& key, std::string_view value) {
    const u64 field = keys_.Find(key);
    // A new key gets the number fields_.size(), so fields_ grows in step with keys_.
    if (field == fields_.size()) fields_.emplace_back();
    fields_[field].push_back(value);
  }
  bool Text(u64& i);
  bool Close(u64& i);
  bool Start(u64& i);

  const u8* d_;
  u64 n_;
  std::vector<u8> skeleton_;
  KeyTable keys_;
  std::vector<std::vector<std::string_view>> fields_;
  std::vector<Open> stack_;
  bool have_row_ = false;
  // A view into the input, valid for the whole run.
  std::string_view row_;
};

bool Encoder::Text(u64& i) {
  u64 j = i;
  bool blank = true;
  while (j < n_ && d_[j] != '<') blank &= Blank(d_[j++]);
  if (blank) {
    skeleton_.insert(skeleton_.end(), d_ + i, d_ + j);
  } else {
    AddValue(TextKey(stack_), View(i, j));
    skeleton_.push_back(kMark);
  }
  i = j;
  return true;
}

bool Encoder::Close(u64& i) {
  const u64 j = NameEnd(d_, n_, i + 2, false);
  const u64 k = SkipBlanks(d_, n_, j);
  if (k >= n_ || d_[k] != '>') return false;
  const std::string_view name = View(i + 2, j);
  // An unmatched or mismatched close fails the whole encode.
  if (name.empty() || stack_.empty() || stack_.back().name != name) return false;
  stack_.pop_back();
  // If '>' follows the name directly, "</row>" becomes "</>", since the decoder takes the name
  // from its stack. "</row >" is kept whole.
  if (k == j) {
    Append(skeleton_, "</>");
  } else {
    skeleton_.insert(skeleton_.end(), d_ + i, d_ + k + 1);
  }
  i = k + 1;
  return true;
}

bool Encoder::Start(u64& i) {
  const u64 j = NameEnd(d_, n_, i + 1, true);
  const std::string_view name = View(i + 1, j);
  if (name.empty()) return false;
  skeleton_.insert(skeleton_.end(), d_ + i, d_ + j);
  std::string column;
  bool spaced = false;
  u64 k = j;
  for (;;) {
    if (k >= n_) return false;
    const u8 c = d_[k];
    if (Blank(c)) {
      skeleton_.push_back(c);
      ++k;
      spaced = true;
      continue;
    }
    if (c == '/' && k + 1 < n_ && d_[k + 1] == '>') {
      Append(skeleton_, "/>");
      i = k + 2;
      return true;
    }
    if (c == '>') {
      skeleton_.push_back('>');
      stack_.push_back({name, column});
      i = k + 1;
      return true;
    }
    // An attribute with no blank before it fails, and the decoder refuses it the same way.
    if (!spaced) return false;
    const u64 a = k;
    std::string_view attribute;
    if (!AttributeHead(d_, n_, a, &attribute, &k)) return false;
    // The XML holds the value itself, up to the closing quote.
    const u8 quote = d_[k];
    u64 end = k + 1;
    while (end < n_ && d_[end] != quote) ++end;
    if (end >= n_) return false;
    // The skeleton gets the name, '=' and the opening quote, then a mark and the same quote.
    skeleton_.insert(skeleton_.end(), d_ + a, d_ + k + 1);
    skeleton_.push_back(kMark);
    skeleton_.push_back(quote);

    std::string_view value = View(k + 1, end);
    if (attribute == "r" && name == "row") {
      have_row_ = true;
      row_ = value;
    } else if (attribute == "r" && name == "c") {
      if (!value.empty() && value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string_view::npos)
        return false;  // would read back as a column of the current row
      const std::string_view col = CellColumn(value);
      column = std::string(col);
      // In row "7", r="B7" is stored as "B", while "B8" stays whole. The column is set either way.
      if (have_row_ && !col.empty() && value.substr(col.size()) == row_) value = col;
    }
    // The key is the element, '@' and the attribute, such as "c@r" or "row@spans".
    std::string key(name);
    key += '@';
    key += attribute;
    AddValue(key, value);
    k = end + 1;
    spaced = false;
  }
}

bool Encoder::Run(std::vector<u8>* out) {
  for (u64 i = 0; i < n_; ++i) {
    // Input holding either byte cannot be encoded, since it would be taken for a mark or a
    // separator on decoding.
    if (d_[i] == kMark || d_[i] == kSep) return false;
  }
  u64 i = 0;
  while (i < n_) {
    if (d_[i] != '<') {
      // Text always succeeds, so its result is not checked.
      Text(i);
      continue;
    }
    if (i + 1 >= n_) return false;
    const i64 special = Special(d_, n_, i);
    if (special < 0) return false;
    if (special > 0) {
      skeleton_.insert(skeleton_.end(), d_ + i, d_ + special);
      i = u64(special);
      continue;
    }
    if (!(d_[i + 1] == '/' ? Close(i) : Start(i))) return false;
  }

  out->clear();
  out->reserve(n_ + fields_.size() * 8 + 2);
  out->insert(out->end(), skeleton_.begin(), skeleton_.end());
  out->push_back(kSep);
  for (const auto& field : fields_) {
    char count[24];
    // One count and a line feed for each field, in the order of first sight. The decoder numbers
    // fields in this order.
    std::snprintf(count, sizeof count, "%zu\n", field.size());
    Append(*out, count);
  }
  out->push_back(kSep);
  for (const auto& field : fields_) CodeField(field, *out);
  return true;
}

}  // namespace

bool XlsxEncode(const u8* data, u64 n, std::vector<u8>* out) {
  Encoder encoder(data, n);
  if (encoder.Run(out)) return true;
  // On failure the output is cleared.
  out->clear();
  return false;
}

}  // namespace vorn
