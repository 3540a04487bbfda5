// Helpers shared by both directions of the xlsx worksheet filter, and the
// name and content tests the planner uses to pick worksheets.
#include <algorithm>
#include <cstring>

#include "filters/filter_xlsx.h"
#include "filters/whole_file_record.h"
#include "filters/xlsx_format.h"

namespace vorn {
namespace xlsx {
namespace {

u64 Hash(std::string_view key) {
  u64 h = 0xCBF29CE484222325ull;  // FNV-1a
  for (char c : key) h = (h ^ u8(c)) * 0x100000001B3ull;
  return h;
}

// This is a plain left-to-right search for the first match at or after `from`. It returns -1 when
// there is none, and also when `from` is past the end. For example, with a 3-byte pattern and n =
// 10, the last start tried is 7.
i64 FindFrom(const u8* data, u64 n, u64 from, const char* pattern) {
  const u64 len = std::strlen(pattern);
  if (from > n) return -1;
  for (u64 i = from; i + len <= n; ++i) {
    if (std::memcmp(data + i, pattern, len) == 0) return i64(i);
  }
  return -1;
}

}  // namespace

KeyTable::KeyTable() : slots_(64, 0) {}

u64 KeyTable::Find(std::string_view key) {
  // The mask works only because the slot count is a power of two: 64 at first, then doubled by
  // Grow.
  const u64 mask = slots_.size() - 1;
  for (u64 s = Hash(key) & mask;; s = (s + 1) & mask) {
    // An empty slot ends the probe: the key is new and takes the next field number. The number is
    // stored plus one so that 0 keeps meaning empty.
    if (slots_[s] == 0) {
      keys_.emplace_back(key);
      slots_[s] = keys_.size();
      // After the 32nd key, 2 * 33 > 64, so the table doubles to 128. The table never stays half
      // full, so every probe meets an empty slot and the loop ends.
      if (2 * (keys_.size() + 1) > slots_.size()) Grow();
      return keys_.size() - 1;
    }
    if (keys_[slots_[s] - 1] == key) return slots_[s] - 1;
  }
}

// Grow re-probes each stored number into the doubled table. keys_ is untouched, so field numbers
// never change.
void KeyTable::Grow() {
  std::vector<u64> old;
  old.swap(slots_);
  slots_.assign(old.size() * 2, 0);
  const u64 mask = slots_.size() - 1;
  for (u64 v : old) {
    if (v == 0) continue;
    u64 s = Hash(keys_[v - 1]) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = v;
  }
}

std::string_view CellColumn(std::string_view text) {
  size_t letters = 0;
  while (letters < text.size() && text[letters] >= 'A' && text[letters] <= 'Z') ++letters;
  // "AB12" gives "AB". Empty letters, more than three letters, or letters with nothing after them
  // give an empty result: "12", "ABCD1" and "AB" all give empty. Lowercase letters are not
  // counted.
  if (letters == 0 || letters > 3 || letters == text.size()) return {};
  for (size_t i = letters; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return {};
  }
  return text.substr(0, letters);
}

bool AttributeHead(const u8* d, u64 n, u64 at, std::string_view* name, u64* quote) {
  u64 k = at;
  while (k < n && d[k] != '=' && !Blank(d[k]) && d[k] != '/' && d[k] != '<' && d[k] != '>') ++k;
  *name = std::string_view(reinterpret_cast<const char*>(d + at), k - at);
  if (name->empty()) return false;
  k = SkipBlanks(d, n, k);
  if (k >= n || d[k] != '=') return false;
  k = SkipBlanks(d, n, k + 1);
  if (k >= n || (d[k] != '"' && d[k] != '\'')) return false;
  *quote = k;
  return true;
}

i64 Special(const u8* data, u64 n, u64 at) {
  if (at + 1 >= n) return 0;
  const u8 next = data[at + 1];
  if (next != '!' && next != '?') return 0;
  // The bound check comes before memcmp, so a prefix cut off at the end of the data never matches.
  auto starts = [&](const char* s) {
    const u64 len = std::strlen(s);
    return at + len <= n && std::memcmp(data + at, s, len) == 0;
  };
  i64 end;
  // Comments and CDATA are checked before the generic '!' case. That way a '>' inside them does
  // not end them early.
  if (starts("<!--")) {
    end = FindFrom(data, n, at + 4, "-->");
    return end < 0 ? -1 : end + 3;
  }
  if (starts("<![CDATA[")) {
    end = FindFrom(data, n, at + 9, "]]>");
    return end < 0 ? -1 : end + 3;
  }
  if (next == '?') {
    end = FindFrom(data, n, at + 2, "?>");
    return end < 0 ? -1 : end + 2;
  }
  // Any other "<!" construct ends at the first '>' after it.
  end = FindFrom(data, n, at + 2, ">");
  return end < 0 ? -1 : end + 1;
}

bool ParseInteger(std::string_view text, i64* value) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  const size_t digits = text.size() - i;
  // Eighteen digits keep v below 10^18, so the loop cannot overflow i64. "" and "-" fail here.
  if (digits < 1 || digits > 18) return false;
  // Rejects "007" and "-0", so each integer has exactly one spelling.
  if (text[i] == '0' && (digits > 1 || negative)) return false;
  i64 v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = negative ? -v : v;
  return true;
}

std::string TextKey(const std::vector<Open>& stack) {
  if (stack.empty()) return {};
  std::string key(stack.back().name);
  // The column is non-empty only for a cell start tag whose r attribute gave one. For example, the
  // text of <v> inside <c r="B7"> gets the key "v#B", so each column's values share one field.
  if (stack.size() >= 2 && !stack[stack.size() - 2].column.empty()) {
    key += '#';
    key += stack[stack.size() - 2].column;
  }
  return key;
}

}  // namespace xlsx

bool XlsxSheetName(const std::string& name) {
  if (name.size() < 5) return false;
  std::string s = name;
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c == '\\') c = '/';
  }
  const size_t at = s.find("worksheets/");
  if (at == std::string::npos) return false;
  // "worksheets/" counts only as a whole path component: "myworksheets/a.xml" is rejected. Only
  // the first occurrence is checked.
  if (at != 0 && s[at - 1] != '/') return false;
  // 11 is the length of "worksheets/". A further '/' means a subfolder, such as "_rels", which is
  // refused.
  if (s.find('/', at + 11) != std::string::npos) return false;
  return s.compare(s.size() - 4, 4, ".xml") == 0;
}

bool LooksLikeXlsxSheet(const u8* data, u64 n) {
  return xlsx::FindFrom(data, n, 0, "worksheet") >= 0 &&
         xlsx::FindFrom(data, n, 0, "spreadsheetml") >= 0;
}

void XlsxFilterFile(const u8* data, u64 n, std::vector<u8>* out) {
  std::vector<u8> form, back;
  // The filtered form is kept only when it decodes, within n bytes, back to exactly the input. Any
  // failure along the way stores mode 0 with the file as is.
  const bool kept = XlsxEncode(data, n, &form) && XlsxDecode(form.data(), form.size(), &back, n) &&
                    back.size() == n && std::equal(back.begin(), back.end(), data);
  PutWholeFileRecord(data, n, kept ? &form : nullptr, out);
}

bool XlsxUnfilterFile(const u8* data, u64 n, u64 expected, std::vector<u8>* out) {
  return TakeWholeFileRecord(data, n, expected, out,
                             [](const u8* payload, u64 length, u64 size, std::vector<u8>* file) {
                               // The expected size is passed as the decoder's output limit, so a
                               // damaged payload cannot grow past it.
                               return XlsxDecode(payload, length, file, size);
                             });
}

}  // namespace vorn
