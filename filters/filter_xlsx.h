// The xlsx worksheet filter (filter id 12): one worksheet XML file becomes
// a skeleton (the XML with every attribute value and non-blank text replaced
// by the byte 0x01) followed by its values grouped by field (an attribute of
// an element, or the text of an element within one spreadsheet column),
// with repeats and integer steps coded compactly.
//
// Transformed form: skeleton, 0x03, per field "<count>\n", 0x03, then every
// field's coded values in document order, each followed by 0x03.
//
// Whole-file form (shared with the JPEG filter): one mode byte, 0 = the
// file unchanged, 1 = the transformed form; mode 1 is used only when
// decoding gives the file back exactly. Stateless and reentrant.
#pragma once

#include <string>
#include <vector>

#include "base/records.h"

namespace vorn {

// The name, with ASCII capitals lowered and '\' as '/', has "worksheets/"
// at its start or right after a '/', no '/' after that, at least 5
// characters and the ending ".xml".
bool XlsxSheetName(const std::string& name);

// The bytes contain "worksheet" and "spreadsheetml".
bool LooksLikeXlsxSheet(const u8* data, u64 n);

// The transformed form (no mode byte) into *out; false when the document
// holds 0x01 or 0x03 or is not well-formed enough to walk.
bool XlsxEncode(const u8* data, u64 n, std::vector<u8>* out);

// The inverse; false on any malformed input, and as soon as the output
// would grow past `limit` bytes (a few bytes of payload can repeat a long
// value, so callers that know the size pass it).
bool XlsxDecode(const u8* data, u64 n, std::vector<u8>* out, u64 limit = ~u64{0});

// Mode byte 1 and the transformed form when it decodes back exactly (even
// when larger), else mode byte 0 and the input. Never fails.
void XlsxFilterFile(const u8* data, u64 n, std::vector<u8>* out);

// The file of `expected` bytes from its whole-file form; false when the
// form is empty, has another mode byte, or does not give exactly
// `expected` bytes.
bool XlsxUnfilterFile(const u8* data, u64 n, u64 expected, std::vector<u8>* out);

}  // namespace vorn
