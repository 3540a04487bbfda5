// SubKind: each class reads the byte its own way, and no class reads
// another's meaning into it.
#include "base/sub_kind.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(SubKindTest, EachClassReadsOnlyItsOwnMeaning) {
  const SubKind x64 = SubKind::Code(CodeKind::kX64);
  EXPECT_EQ(x64.code(FileClass::kExecutable), CodeKind::kX64);
  EXPECT_EQ(x64.code(FileClass::kBinary), CodeKind::kUnknown);
  EXPECT_EQ(x64.media(FileClass::kExecutable), MediaKind::kNone);

  // Worksheet and JPEG share a byte; the class tells them apart.
  EXPECT_TRUE(SubKind::Worksheet().worksheet(FileClass::kText));
  EXPECT_FALSE(SubKind::Worksheet().jpeg(FileClass::kText));
  EXPECT_TRUE(SubKind::Jpeg().jpeg(FileClass::kCompressed));
  EXPECT_FALSE(SubKind::Jpeg().worksheet(FileClass::kCompressed));
  EXPECT_EQ(SubKind::Media(MediaKind::kBmp).media(FileClass::kMedia), MediaKind::kBmp);
  EXPECT_EQ(SubKind::Jpeg().code(FileClass::kExecutable), CodeKind::kX86);  // the same byte

  // Every value a class can have lies below its count.
  EXPECT_EQ(SubKind::CountIn(FileClass::kExecutable), static_cast<int>(CodeKind::kOther) + 1);
  EXPECT_EQ(SubKind::CountIn(FileClass::kMedia), static_cast<int>(MediaKind::kBmp) + 1);
  EXPECT_EQ(SubKind::CountIn(FileClass::kText), 2);
  EXPECT_EQ(SubKind::CountIn(FileClass::kCompressed), 2);
  EXPECT_EQ(SubKind::CountIn(FileClass::kBinary), 1);
  EXPECT_EQ(SubKind::CountIn(FileClass::kCode), 1);
  EXPECT_EQ(SubKind(), SubKind::FromByte(0));
}

}  // namespace
}  // namespace vorn
