// The xlsx worksheet filter: exact forms of small documents, the coding of
// value fields, round trips of generated worksheets, and a decoder that
// fails cleanly on damaged input.
#include "filters/filter_xlsx.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vorn {
namespace {

// Convert between text and byte vectors for the byte-based API.
std::vector<u8> B(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }
std::string S(const std::vector<u8>& v) { return std::string(v.begin(), v.end()); }

// EXPECT_TRUE only records a failure, so a refused document still returns a string.
std::string Encode(const std::string& doc) {
  std::vector<u8> out;
  EXPECT_TRUE(XlsxEncode(reinterpret_cast<const u8*>(doc.data()), doc.size(), &out)) << doc;
  return S(out);
}

std::string Decode(const std::string& form) {
  std::vector<u8> out;
  EXPECT_TRUE(XlsxDecode(reinterpret_cast<const u8*>(form.data()), form.size(), &out)) << form;
  return S(out);
}

// Reports acceptance only, without failing the test.
bool Encodes(const std::string& doc) {
  std::vector<u8> out;
  return XlsxEncode(reinterpret_cast<const u8*>(doc.data()), doc.size(), &out);
}

// Ends the skeleton, the counts section and every coded value.
const std::string kSep = "\x03";

TEST(XlsxNames, SheetNamesAndContent) {
  EXPECT_TRUE(XlsxSheetName("xl/worksheets/sheet1.xml"));
  EXPECT_TRUE(XlsxSheetName("XL\\Worksheets\\Sheet2.XML"));
  EXPECT_TRUE(XlsxSheetName("worksheets/a.xml"));
  EXPECT_FALSE(XlsxSheetName("xl/myworksheets/sheet1.xml"));
  EXPECT_FALSE(XlsxSheetName("xl/worksheets/_rels/sheet1.xml.rels"));
  EXPECT_FALSE(XlsxSheetName("xl/worksheets/sub/sheet1.xml"));
  EXPECT_FALSE(XlsxSheetName("xl/worksheets/sheet1.txt"));
  auto head = B("<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">");
  EXPECT_TRUE(LooksLikeXlsxSheet(head.data(), head.size()));
  // The first 20 bytes hold "worksheet" but not "spreadsheetml".
  EXPECT_FALSE(LooksLikeXlsxSheet(head.data(), 20));
}

TEST(XlsxForm, NoValues) {
  const std::string doc = "<a>\n  <b/>\n</a>";
  // A closing tag loses its name, which the enclosing open tag supplies on decoding; with no
  // fields the counts section is empty, so two separators meet.
  EXPECT_EQ(Encode(doc), "<a>\n  <b/>\n</>" + kSep + kSep);
  EXPECT_EQ(Decode(Encode(doc)), doc);
}

TEST(XlsxForm, CellReferencesWithinTheirRow) {
  const std::string doc =
      "<c r=\"A1\"/><row r=\"7\"><c r=\"AB7\"><v>1</v></c><c r=\"AB8\"/></row>";
  const std::string form = Encode(doc);
  // Fields in order of first sight: c@r, row@r, v#A.
  const std::string skeleton = "<c r=\"\x01\"/><row r=\"\x01\"><c r=\"\x01\"><v>\x01</></><c r=\"\x01\"/></>";
  // AB7 is stored as AB because its digits match the enclosing row 7; A1, outside any row, and
  // AB8, in row 7, keep their digits.
  EXPECT_EQ(form, skeleton + kSep + "3\n1\n1\n" + kSep + "A1" + kSep + "AB" + kSep + "AB8" + kSep +
                      "7" + kSep + "1" + kSep);
  EXPECT_EQ(Decode(form), doc);
  // Refused: a reference with no digits inside a row would read back with the row number appended.
  EXPECT_FALSE(Encodes("<row r=\"1\"><c r=\"AB\"/></row>"));
}

TEST(XlsxForm, FieldCoding) {
  auto values = [](const std::string& form) {
    // Skips the last newline and the separator after it; none of these values holds a newline.
    return form.substr(form.rfind('\n') + 2);  // after the counts and separator
  };
  EXPECT_EQ(values(Encode("<r><v>100</v><v>101</v><v>102</v></r>")), "100\x03+1\x03+1\x03");
  // A step of +1 is longer than these one-digit values, so they stay literal.
  EXPECT_EQ(values(Encode("<r><v>1</v><v>2</v><v>3</v></r>")), "1\x03" "2\x03" "3\x03");
  EXPECT_EQ(values(Encode("<r><v>x</v><v>x</v><v>x</v></r>")), "x\x03=\x03=\x03");
  // Values starting with = or ~ are prefixed with ! so that they are not read as codes.
  EXPECT_EQ(values(Encode("<r><v>=A1</v><v>~</v></r>")), "!=A1\x03!~\x03");
  // A step down is written with ~, so 200 after 500 gives ~300. Over the field the steps take 15
  // bytes with separators, against 16 for the plain values.
  EXPECT_EQ(values(Encode("<r><v>500</v><v>200</v><v>199</v><v>198</v></r>")), "500\x03~300\x03~1\x03~1\x03");
  // Here both forms take 12, and the plain values are kept.
  EXPECT_EQ(values(Encode("<r><v>500</v><v>200</v><v>199</v></r>")), "500\x03" "200\x03" "199\x03");  // 12 either way
  // Not integers: 19 digits, a leading zero, minus zero.
  for (const char* text : {"1234567890123456789", "007", "-0"}) {
    // Each text followed by itself with 1 and then 2 appended, such as 007, 0071, 0072, would form
    // steps if the text were an integer.
    const std::string doc = std::string("<r><v>") + text + "</v><v>" + text + "1</v><v>" + text + "2</v></r>";
    EXPECT_EQ(values(Encode(doc)).find('+'), std::string::npos) << text;
    EXPECT_EQ(Decode(Encode(doc)), doc);
  }
}

TEST(XlsxForm, ClosingTagsAndTextBeforeTheRoot) {
  const std::string doc = "lead<a x='1' >t<b></b ><c></c></a >";
  const std::string form = Encode(doc);
  // Text before the root becomes a placeholder and single-quoted values are replaced too; only a
  // closing tag written exactly as </c> loses its name, while ones with a space keep it.
  EXPECT_EQ(form.substr(0, form.find(kSep)), "\x01<a x='\x01' >\x01<b></b ><c></></a >");
  EXPECT_EQ(Decode(form), doc);
}

TEST(XlsxForm, RefusedDocuments) {
  for (const char* doc : {"<a>\x01</a>", "<a>\x03</a>", "<a><", "<a b=\"1\"c=\"2\"/>", "<!-- open",
                          "<![CDATA[ x", "<?pi", "<>", "</a>", "<a></b>", "<a b/>", "<a b=1/>",
                          "<a b=\"1/>", "<a", "<a b=\"c\""}) {
    EXPECT_FALSE(Encodes(doc)) << doc;
  }
  EXPECT_TRUE(Encodes("<a><b>"));  // open elements at the end are fine
}

// Builds a worksheet with an XML declaration, a comment, and shared-string, numeric, formula,
// styled-empty, negative and inline cells; one reference in ten names the next row, so full
// references mix with row-relative ones.
std::string Worksheet(std::mt19937& rng, int rows, int cols) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<dimension ref=\"A1:Z9\"/><sheetData>";
  for (int r = 1; r <= rows; ++r) {
    s += "<row r=\"" + std::to_string(r) + "\" spans=\"1:" + std::to_string(cols) + "\">";
    for (int c = 0; c < cols; ++c) {
      std::string col(1, char('A' + c % 26));
      // Columns past Z get two letters: c = 27 gives AB.
      if (c >= 26) col = std::string(1, char('A' + c / 26 - 1)) + col;
      const std::string ref = col + std::to_string(rng() % 10 ? r : r + 1);
      switch (rng() % 6) {
        case 0: s += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(rng() % 50) + "</v></c>"; break;
        case 1: s += "<c r=\"" + ref + "\"><v>" + std::to_string(r * 100 + c) + "</v></c>"; break;
        case 2: s += "<c r=\"" + ref + "\"><f>SUM(" + col + "1:" + col + std::to_string(r) + ")</f><v>3.5</v></c>"; break;
        case 3: s += "<c r=\"" + ref + "\" s=\"2\"/>"; break;
        case 4: s += "<c r=\"" + ref + "\"><v>-" + std::to_string(rng() % 1000) + "</v></c>"; break;
        // Inline text starting with = exercises the escape of value codes.
        default: s += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>=text " + std::to_string(rng() % 3) + "</t></is></c>";
      }
    }
    s += "</row>\n";
  }
  s += "</sheetData><!-- end --><pageMargins left=\"0.7\" right=\"0.7\"/></worksheet>";
  return s;
}

TEST(XlsxRoundTrip, GeneratedWorksheets) {
  std::mt19937 rng(3);
  for (int round = 0; round < 20; ++round) {
    const std::string doc = Worksheet(rng, 1 + round * 7, 1 + round % 30);
    const auto in = B(doc);
    std::vector<u8> record, back;
    XlsxFilterFile(in.data(), in.size(), &record);
    // Mode byte 1 shows that the transformed form was kept.
    ASSERT_EQ(record[0], 1) << round;
    ASSERT_TRUE(XlsxUnfilterFile(record.data(), record.size(), in.size(), &back));
    ASSERT_EQ(back, in);
    // One byte short of the expected size fails.
    EXPECT_FALSE(XlsxUnfilterFile(record.data(), record.size(), in.size() - 1, &back));
  }
}

TEST(XlsxRoundTrip, RawRecordsAndEdges) {
  std::vector<u8> record, back;
  const auto bad = B("<row r=\"1\"><c r=\"AB\"/></row>");
  XlsxFilterFile(bad.data(), bad.size(), &record);
  // The refused document is stored with mode 0 and comes back only at its own size.
  EXPECT_EQ(record[0], 0);
  EXPECT_TRUE(XlsxUnfilterFile(record.data(), record.size(), bad.size(), &back));
  EXPECT_EQ(back, bad);
  EXPECT_FALSE(XlsxUnfilterFile(record.data(), record.size(), bad.size() + 1, &back));
  EXPECT_FALSE(XlsxUnfilterFile(record.data(), 0, 0, &back));
  record[0] = 2;
  EXPECT_FALSE(XlsxUnfilterFile(record.data(), record.size(), bad.size(), &back));
  // Empty input still gives a record holding its mode byte, which decodes to nothing.
  XlsxFilterFile(nullptr, 0, &record);
  ASSERT_FALSE(record.empty());
  EXPECT_TRUE(XlsxUnfilterFile(record.data(), record.size(), 0, &back));
  EXPECT_TRUE(back.empty());
}

TEST(XlsxDecode, InconsistentPayloadsFail) {
  const std::string good = Encode("<r><v>1</v><v>x</v></r>");
  EXPECT_EQ(Decode(good), "<r><v>1</v><v>x</v></r>");
  std::vector<u8> out;
  auto fails = [&out](const std::string& form) {
    return !XlsxDecode(reinterpret_cast<const u8*>(form.data()), form.size(), &out);
  };
  EXPECT_TRUE(fails("<r>\x01</r>" + kSep + "9\n" + kSep + "1" + kSep));    // counts past the payload
  EXPECT_TRUE(fails(good + "x"));                                          // bytes after the last value
  EXPECT_TRUE(fails(good.substr(0, good.size() - 1)));                     // last value unterminated
  EXPECT_TRUE(fails("<r>\x01</r>" + kSep + "1\n" + kSep + "+5" + kSep));   // delta without a base
  EXPECT_TRUE(fails("<r>\x01</r>" + kSep + "1\n" + kSep + "=" + kSep));    // repeat without a value
  // Two placeholders, but a count of one.
  EXPECT_TRUE(fails("<r>\x01\x01</r>" + kSep + "1\n" + kSep + "a" + kSep));
  // One placeholder, but counts for three values.
  EXPECT_TRUE(fails("<r>\x01</r>" + kSep + "1\n2\n" + kSep + "a" + kSep + "b" + kSep + "c" + kSep));
  EXPECT_TRUE(fails("no separators"));
}

TEST(XlsxDecode, OutputNeverPassesTheLimit) {
  // A long value repeated by two-byte "=" codes would grow quadratically.
  std::string form = "<r>";
  for (int i = 0; i < 2000; ++i) form += "<v>\x01</v>";
  // 2000 placeholders, one 5000-byte value and 1999 repeats: about 27 KB of form expands to over
  // 10 MB.
  form += "</r>" + kSep + "2000\n" + kSep + std::string(5000, 'x') + kSep;
  for (int i = 1; i < 2000; ++i) form += "=" + kSep;
  std::vector<u8> out;
  // With the limit, decoding fails at 100000 bytes; without it, the full output is built.
  EXPECT_FALSE(XlsxDecode(reinterpret_cast<const u8*>(form.data()), form.size(), &out, 100000));
  EXPECT_TRUE(XlsxDecode(reinterpret_cast<const u8*>(form.data()), form.size(), &out));
  EXPECT_GT(out.size(), 10000000u);
  // The same form behind mode byte 1 fails when only 100000 bytes are expected.
  std::vector<u8> record(form.size() + 1, 1);
  std::copy(form.begin(), form.end(), record.begin() + 1);
  EXPECT_FALSE(XlsxUnfilterFile(record.data(), record.size(), 100000, &out));
}

TEST(XlsxDecode, RandomDamageFailsOrStaysInBounds) {
  std::mt19937 rng(8);
  const std::string doc = Worksheet(rng, 40, 8);
  const auto form = B(Encode(doc));
  for (int round = 0; round < 3000; ++round) {
    auto d = form;
    const int flips = 1 + int(rng() % 4);
    // Two in three damaged bytes become ASCII and the rest a value from 0 to 3, such as the
    // placeholder 0x01 or the separator 0x03; every fifth round also truncates.
    for (int f = 0; f < flips; ++f) d[rng() % d.size()] = u8(rng() % 3 ? rng() % 128 : rng() % 4);
    if (round % 5 == 0) d.resize(rng() % d.size());
    std::vector<u8> out;
    // Damaged input may still decode, but its output must then stay within the limit of twice the
    // document's size.
    if (XlsxDecode(d.data(), d.size(), &out, doc.size() * 2)) {
      EXPECT_LE(out.size(), doc.size() * 2);
    }
  }
}

}  // namespace
}  // namespace vorn
