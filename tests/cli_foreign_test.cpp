// Foreign archives through l, t, d and convert: listed, read, extracted and
// turned into checked native archives; damaged or unreadable ones refused
// without touching the user's files.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/tar_maker.h"
#include "tests/vorn_runner.h"

namespace vorn::testing {
namespace {

// A small selection of libarchive's test archives, kept in the repository.
const fs::path kSamples = fs::path(VORN_SOURCE_DIR) / "tests" / "foreign-samples";
// All of them, beside the repository when it is there.
const fs::path kAllSamples = fs::path(VORN_SOURCE_DIR) / ".." / "shared" / "foreign-samples";

// Bytes the file system holds for `path` (st_blocks), or -1.
long long AllocatedBytes(const fs::path& path) {
  struct stat status;
  // st_blocks counts 512-byte units whatever the file system's block size, so it is scaled by 512;
  // a failed stat gives -1.
  return ::stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_blocks) * 512 : -1;
}

// The fixture builds its inputs inside the per-test work folder, either from repository samples or
// from tar data made in memory.
class CliForeignTest : public VornTest {
 protected:
  void CopySample(const std::string& name, const std::string& as) {
    fs::copy_file(kSamples / name, Path(as));
    // copy_file carries the sample's permission bits over, so they are reset to owner read and
    // write to keep the copy changeable and removable in the work folder.
    fs::permissions(Path(as), fs::perms::owner_read | fs::perms::owner_write);
  }
  // pkg.tar.gz: a folder, two files, an empty file and a symbolic link.
  void MakePackage(const std::string& name) {
    // 70000 bytes plus the 8 of readme.txt give the 70008 bytes the tests expect, over 3 files,
    // since the link adds no data.
    std::string big(70000, '\0');
    // The byte pattern varies along the file, so the data is not a single repeated byte.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 300);
    // The type characters are ustar type flags: '5' a folder, '0' a regular file, '2' a symbolic
    // link whose target is the last field.
    Write(name, Gzip(MakeTar({{"pkg/", "", '5', ""},
                              {"pkg/readme.txt", "read me\n", '0', ""},
                              {"pkg/data.bin", big, '0', ""},
                              {"pkg/empty", "", '0', ""},
                              {"pkg/link", "", '2', "readme.txt"}})));
  }
};

TEST_F(CliForeignTest, ListsTestsAndExtractsAZip) {
  CopySample("test_read_format_zip_filename_utf8_jp.zip", "jp.zip");
  RunResult l = Run({"l", kStore, "jp.zip"});
  ASSERT_EQ(l.code, 0) << l.err;
  // The format name is libarchive's own.
  ASSERT_TRUE(StartsWith(l.out, "jp.zip: ZIP ")) << l.out;
  // Only the tail from the counts on is compared: a folder line, then two 5-byte files inside it,
  // names printed as their raw UTF-8 bytes.
  EXPECT_EQ(l.out.substr(l.out.find(", 2 files")),
            ", 2 files, 1 folders, 10 bytes\n"
            "                \xe8\xa1\xa8\xe3\x81\xa0\xe3\x82\x88/\n"
            "             5  \xe8\xa1\xa8\xe3\x81\xa0\xe3\x82\x88/\xe4\xb8\x80\xe8\xa6\xa7\xe8\xa1"
            "\xa8.txt\n"
            "             5  \xe8\xa1\xa8\xe3\x81\xa0\xe3\x82\x88/\xe6\xbc\xa2\xe5\xad\x97.txt\n");

  RunResult t = Run({"t", kStore, "jp.zip"});
  ASSERT_EQ(t.code, 0) << t.err;
  EXPECT_TRUE(MatchesShape(t.out, "jp.zip (ZIP |): 2 files, 10 bytes read, all OK in ~.^^ s\n"))
      << t.out;
  // Testing must write nothing, so the work folder still holds only jp.zip.
  EXPECT_EQ(std::distance(fs::directory_iterator(work_), fs::directory_iterator()), 1);

  RunResult d = Run({"d", kStore, "jp.zip", "out"});
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_NE(d.out.find(": 2 files, 10 bytes extracted in "), std::string::npos) << d.out;
  // Three entries: the folder and the two files from the listing.
  EXPECT_EQ(TreeOf(Path("out")).size(), 3u);
}

TEST_F(CliForeignTest, GzipTarWithALinkIsExtractedAndTheLinkReported) {
  MakePackage("pkg.tar.gz");
  RunResult d = Run({"d", kStore, "pkg.tar.gz", "out"});
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_TRUE(StartsWith(d.out, "pkg.tar.gz (")) << d.out;
  EXPECT_NE(d.out.find(", gzip): 3 files, 70008 bytes extracted in "), std::string::npos) << d.out;
  // The link is reported on standard error and not counted, which is why 3 files remain.
  EXPECT_EQ(d.err, "  skipped pkg/link: a symbolic link\n");
  EXPECT_EQ(Read("out/pkg/readme.txt"), "read me\n");
  // symlink_status looks at the link itself, so even a dangling link at that path would fail this
  // check.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path("out/pkg/link"))));

  RunResult l = Run({"l", kStore, "pkg.tar.gz"});
  ASSERT_EQ(l.code, 0) << l.err;
  EXPECT_NE(l.out.find(", gzip, 3 files, 1 folders, 70008 bytes\n"), std::string::npos) << l.out;
  // Sizes are right-aligned in a 14-character column followed by two spaces.
  EXPECT_NE(l.out.find("\n         70000  pkg/data.bin\n"), std::string::npos) << l.out;
}

TEST_F(CliForeignTest, ControlBytesOfMemberNamesNeverReachTheTerminal) {
  // A hostile name could otherwise retitle the window, recolour or clear
  // the terminal, or hide the lines before it.
  Write("esc.tar", MakeTar({{"a\x1b]0;owned\x07" "b", "x", '0', ""},
                            {"c\rd\x1b[2J", "", '2', "x"},
                            {"ok.txt", "fine", '0', ""}}));
  // Listing, testing and extracting must all print the two bad names with their control bytes
  // escaped as \x followed by two hex digits, a carriage return showing as \x0d.
  for (const char* command : {"l", "t", "d"}) {
    RunResult r = Run({command, kStore, "esc.tar"});
    ASSERT_EQ(r.code, 0) << command << ": " << r.err;
    EXPECT_EQ(r.err,
              "  skipped a\\x1b]0;owned\\x07b: its name holds a control character\n"
              "  skipped c\\x0dd\\x1b[2J: its name holds a control character\n")
        << command;
  }
  // d ran without a target folder, so ok.txt was extracted into the work folder while both escaped
  // members were skipped.
  EXPECT_EQ(Read("ok.txt"), "fine");
  // convert skips the same two members and reports them in the same words.
  RunResult c = Run({"convert", kStore, "esc.tar"});
  ASSERT_EQ(c.code, 0) << c.err;
  EXPECT_EQ(c.err,
            "  skipped a\\x1b]0;owned\\x07b: its name holds a control character\n"
            "  skipped c\\x0dd\\x1b[2J: its name holds a control character\n");
}

TEST_F(CliForeignTest, LegacyCodePageNamesAreListedExtractedAndConverted) {
  // cp866 names without a declared character set, escaped to valid UTF-8.
  CopySample("test_read_format_zip_filename_cp866.zip", "ru.zip");
  RunResult l = Run({"l", kStore, "ru.zip"});
  ASSERT_EQ(l.code, 0) << l.err;
  // The whole listing is fixed: each name byte outside ASCII appears as a percent sign and two hex
  // digits, and nothing goes to standard error.
  EXPECT_EQ(l.out,
            "ru.zip: ZIP 1.0 (uncompressed), 2 files, 0 folders, 12 bytes\n"
            "             6  %8F%90%88%82%85%92\n"
            "             6  %AF%E0%A8%A2%A5%E2\n");
  EXPECT_EQ(l.err, "");
  RunResult c = Run({"convert", kStore, "ru.zip"});
  ASSERT_EQ(c.code, 0) << c.err;
  EXPECT_NE(c.out.find("(ZIP 1.0 (uncompressed), 2 files, 12 bytes) -> ru.qel: "),
            std::string::npos)
      << c.out;
  EXPECT_EQ(c.err, "");
  ASSERT_EQ(Run({"d", kStore, "ru.zip", "foreign"}).code, 0);
  ASSERT_EQ(Run({"d", kStore, "ru.qel", "native"}).code, 0);
  // The converted archive must extract to the same two files as the zip it came from.
  EXPECT_EQ(TreeOf(Path("native")), TreeOf(Path("foreign")));
  EXPECT_EQ(TreeOf(Path("native")).size(), 2u);
}

TEST_F(CliForeignTest, FormatIsShownWhenEveryMemberIsSkipped) {
  Write("links.tar", MakeTar({{"link", "", '2', "elsewhere"}}));
  RunResult l = Run({"l", kStore, "links.tar"});
  ASSERT_EQ(l.code, 0) << l.err;
  // The format line still appears though the only member, a link, was skipped.
  EXPECT_EQ(l.out, "links.tar: POSIX ustar format, 0 files, 0 folders, 0 bytes\n");
  EXPECT_EQ(l.err, "  skipped link: a symbolic link\n");
  RunResult t = Run({"t", kStore, "links.tar"});
  ASSERT_EQ(t.code, 0) << t.err;
  EXPECT_TRUE(StartsWith(t.out, "links.tar (POSIX ustar format): 0 files, 0 bytes ")) << t.out;
}

TEST_F(CliForeignTest, LaterCopyOfANameWinsAndIsCounted) {
  // What `tar rf` leaves after a file was appended again.
  Write("app.tar", MakeTar({{"a.txt", "first", '0', ""},
                            {"b.txt", "b", '0', ""},
                            {"a.txt", "second", '0', ""},
                            {"b.txt", "b again", '0', ""}}));
  // 13 bytes are the 6 of second and the 7 of b again; each of a.txt and b.txt lost one earlier
  // copy.
  const std::string note = " (2 earlier copies replaced by later members of their name)\n";
  RunResult d = Run({"d", kStore, "app.tar", "out"});
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_TRUE(MatchesShape(d.out, "app.tar (POSIX ustar format): 2 files, 13 bytes extracted in "
                                  "~.^^ s" + note))
      << d.out;
  EXPECT_EQ(Read("out/a.txt"), "second");
  EXPECT_EQ(Read("out/b.txt"), "b again");

  RunResult c = Run({"convert", kStore, "app.tar"});
  ASSERT_EQ(c.code, 0) << c.err;
  // convert reports the same replacement note right after its check.
  EXPECT_NE(c.out.find(", checked" + note), std::string::npos) << c.out;
  ASSERT_EQ(Run({"d", kStore, "app.qel", "native"}).code, 0);
  EXPECT_EQ(TreeOf(Path("native")), TreeOf(Path("out")));
}

TEST_F(CliForeignTest, ConvertNeverStoresNamesThatCannotBeExtracted) {
  // A file d and then d/x: both cannot exist on a disk; d/x is skipped
  // before the archive is written, and what is stored extracts.
  Write("clash.tar", MakeTar({{"d", "a file", '0', ""}, {"d/x", "below it", '0', ""}}));
  // Neither extracting nor converting may keep d/x, since d is already a regular file; without a
  // target both write into the work folder.
  for (const char* command : {"d", "convert"}) {
    RunResult r = Run({command, kStore, "clash.tar"});
    ASSERT_EQ(r.code, 0) << command << ": " << r.err;
    EXPECT_EQ(r.err, "  skipped d/x: its folder d is a file in the archive\n") << command;
  }
  // The stored archive holds only d, so it extracts without a clash.
  RunResult d = Run({"d", kStore, "clash.qel", "native"});
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_EQ(Read("native/d"), "a file");
}

TEST_F(CliForeignTest, SingleGzipFileIsOneMember) {
  CopySample("test_read_format_raw.data.gz", "notes.txt.gz");
  RunResult d = Run({"d", kStore, "notes.txt.gz"});
  ASSERT_EQ(d.code, 0) << d.err;
  // A lone gzip file becomes one member named after the archive without its .gz, here 4 bytes.
  EXPECT_EQ(Read("notes.txt"), "foo\n");
  EXPECT_TRUE(StartsWith(d.out, "notes.txt.gz (compressed file, gzip): 1 files, 4 bytes "))
      << d.out;
}

TEST_F(CliForeignTest, ForeignCommandsRefuseExtraPaths) {
  MakePackage("pkg.tar.gz");
  // A foreign t takes only its archive and d only an archive and a target; anything more exits
  // with 1.
  EXPECT_EQ(Run({"t", kStore, "pkg.tar.gz", "out"}).code, 1);
  EXPECT_EQ(Run({"d", kStore, "pkg.tar.gz", "out", "more"}).code, 1);
  // l ignores what follows its archive for native archives only.
  EXPECT_EQ(Run({"l", kStore, "pkg.tar.gz", "more"}).code, 1);
}

TEST_F(CliForeignTest, EncryptedMembersFailExtractionButList) {
  CopySample("test_read_format_zip_encryption_data.zip", "secret.zip");
  RunResult l = Run({"l", kStore, "secret.zip"});
  EXPECT_EQ(l.code, 0) << l.err;
  RunResult d = Run({"d", kStore, "secret.zip", "out"});
  // Listing works from headers alone; extraction fails with 3 and leaves no copy of the encrypted
  // member.
  EXPECT_EQ(d.code, 3);
  EXPECT_EQ(d.err, "secret.zip: bar.txt is encrypted (not supported yet)\n");
  EXPECT_FALSE(fs::exists(Path("out/bar.txt")));
}

TEST_F(CliForeignTest, ConvertMakesACheckedArchiveThatExtractsTheSame) {
  MakePackage("pkg.tar.gz");
  RunResult c = Run({"convert", kStore, "pkg.tar.gz"});
  ASSERT_EQ(c.code, 0) << c.err;
  EXPECT_TRUE(MatchesShape(c.out, "pkg.tar.gz (|, gzip, 3 files, 70008 bytes) -> pkg.qel: ~ -> ~ "
                                  "bytes (~.^%) in ~.^^ s, checked\n"))
      << c.out;
  EXPECT_EQ(c.err, "  skipped pkg/link: a symbolic link\n");
  ASSERT_TRUE(fs::exists(Path("pkg.qel")));
  // A successful conversion leaves only pkg.qel, with no .partial file beside it.
  EXPECT_FALSE(fs::exists(Path("pkg.qel.partial")));

  ASSERT_EQ(Run({"d", kStore, "pkg.tar.gz", "from-tar"}).code, 0);
  ASSERT_EQ(Run({"d", kStore, "pkg.qel", "from-qel"}).code, 0);
  EXPECT_EQ(TreeOf(Path("from-qel")), TreeOf(Path("from-tar")));

  // A second run refuses to replace it; -f replaces it.
  RunResult again = Run({"convert", kStore, "pkg.tar.gz"});
  // Refusing to overwrite exits with 3 and prints nothing on standard output.
  EXPECT_EQ(again.code, 3);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "pkg.tar.gz: pkg.qel already exists (use -f to replace it)\n");
  RunResult forced = Run({"convert", kStore, "-f", "pkg.tar.gz"});
  EXPECT_EQ(forced.code, 0) << forced.err;
}

// A -M bounds every block of a conversion as it does for c: a level whose
// blocks need more is refused before compressing, not by the check after.
TEST_F(CliForeignTest, ConvertWithAMemoryLimitRefusesALevelThatNeedsMore) {
  MakePackage("pkg.tar.gz");
  // The limit is checked before compressing, so the refusal leaves neither the archive nor its
  // partial file behind.
  RunResult big = Run({"convert", "-supermax", "-M1000", "pkg.tar.gz"});
  EXPECT_EQ(big.code, 3);
  EXPECT_NE(big.err.find("pkg.tar.gz: compression failed: a block of tcm-supermax needs "),
            std::string::npos)
      << big.err;
  EXPECT_NE(big.err.find(" GiB to encode; allow it with -M"), std::string::npos) << big.err;
  EXPECT_FALSE(fs::exists(Path("pkg.qel")));
  EXPECT_FALSE(fs::exists(Path("pkg.qel.partial")));

  // A faster level fits a smaller limit, and the result is then tested under that same limit.
  RunResult fits = Run({"convert", "-fast", "-M100", "pkg.tar.gz"});
  ASSERT_EQ(fits.code, 0) << fits.err;
  EXPECT_EQ(Run({"t", "-M100", "pkg.qel"}).code, 0);
}

TEST_F(CliForeignTest, ConvertThroughTheDiskGivesTheSameArchive) {
  MakePackage("pkg.tar.gz");
  ASSERT_EQ(Run({"convert", kStore, "pkg.tar.gz"}).code, 0);
  const std::string in_memory = Read("pkg.qel");
  // VORN_CONVERT_MEMORY set to 0 sends the conversion through a pkg.qel.vorn-convert folder on
  // disk; -f is needed because the first run left pkg.qel.
  RunResult c = Run({"convert", kStore, "-f", "pkg.tar.gz"}, {{"VORN_CONVERT_MEMORY", "0"}});
  ASSERT_EQ(c.code, 0) << c.err;
  EXPECT_NE(c.out.find(", checked\n"), std::string::npos);
  // The disk-based path removes its working folder once the archive is checked.
  EXPECT_FALSE(fs::exists(Path("pkg.qel.vorn-convert")));
  // Modification times and contents are the same either way.
  EXPECT_EQ(Read("pkg.qel"), in_memory);
}

TEST_F(CliForeignTest, ConvertNeverDeletesAFolderItDidNotMake) {
  MakePackage("pkg.tar.gz");
  // A folder with the working folder's name already exists and holds a user file.
  Write("pkg.qel.vorn-convert/precious.txt", "keep me\n");
  RunResult c = Run({"convert", kStore, "pkg.tar.gz"}, {{"VORN_CONVERT_MEMORY", "0"}});
  // The conversion fails with 3 rather than reuse or delete that folder, and no archive or partial
  // file is left.
  EXPECT_EQ(c.code, 3);
  EXPECT_TRUE(StartsWith(c.err, "pkg.tar.gz: ")) << c.err;
  EXPECT_EQ(Read("pkg.qel.vorn-convert/precious.txt"), "keep me\n");
  EXPECT_FALSE(fs::exists(Path("pkg.qel")));
  EXPECT_FALSE(fs::exists(Path("pkg.qel.partial")));
}

TEST_F(CliForeignTest, ConvertRefusesWhatItCannotConvert) {
  MakePackage("pkg.tar.gz");
  Write("plain.txt", "just text, no archive\n");
  // A file that starts with VORN is taken as a native archive whatever its extension.
  Write("native.zip", "VORN and then nothing");
  CopySample("test_read_format_zip_encryption_data.zip", "secret.zip");
  // An existing target survives every failure, -f or not.
  Write("secret.qel", "the user's own file\n");
  // One run, four inputs: only pkg.tar.gz can be converted, and each failure is reported on its
  // own line while the others go on.
  RunResult c = Run({"convert", kStore, "-f", "plain.txt", "pkg.tar.gz", "native.zip",
                     "secret.zip"});
  EXPECT_EQ(c.code, 3);
  EXPECT_NE(c.err.find("plain.txt: cannot read it (damaged, or not an archive Ondrel reads)"),
            std::string::npos)
      << c.err;
  EXPECT_NE(c.err.find("native.zip: already an Ondrel archive\n"), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("secret.zip: bar.txt is encrypted (not supported yet)\n"),
            std::string::npos)
      << c.err;
  EXPECT_NE(c.out.find("pkg.tar.gz ("), std::string::npos) << c.out;
  EXPECT_TRUE(c.out.size() > 0 && c.out.find("1 of 4 archives converted\n") != std::string::npos)
      << c.out;
  // -f allows replacement only of a finished conversion, so a failed secret.zip leaves the user's
  // secret.qel as it was.
  EXPECT_EQ(Read("secret.qel"), "the user's own file\n");
  EXPECT_FALSE(fs::exists(Path("plain.qel")));
  EXPECT_FALSE(fs::exists(Path("secret.qel.partial")));

  MakePackage("b.tar.gz");
  // -f may follow the inputs; both archives convert, pkg.qel being replaced.
  RunResult two = Run({"convert", kStore, "pkg.tar.gz", "b.tar.gz", "-f"});
  EXPECT_EQ(two.code, 0) << two.err;
  EXPECT_NE(two.out.find("2 of 2 archives converted, all checked\n"), std::string::npos)
      << two.out;
}

// A missing archive is named as t, d and l name it, and a target that
// cannot be written is refused before anything is read: "junk.zip" is no
// archive at all, which reading it would report instead.
TEST_F(CliForeignTest, ConvertSaysWhatIsWrongBeforeItWorks) {
  RunResult missing = Run({"convert", kStore, "nothere.zip"});
  EXPECT_EQ(missing.code, 3);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "cannot read nothere.zip: No such file or directory\n");
  for (const char* command : {"t", "d", "l"}) {
    // t, d and l are run without the kStore argument and still name the missing file in the same
    // words.
    EXPECT_EQ(Run({command, "nothere.zip"}).err, missing.err) << command;
  }

  Write("junk.zip", "no archive\n");
  fs::create_directories(Path("junk.qel/inside"));
  MakePackage("pkg.tar.gz");
  fs::create_directories(Path("pkg.qel"));
  const auto before = TreeOf(work_);
  // Both targets are blocked by folders; junk.zip would otherwise fail as unreadable, so its
  // folder message shows the target is checked before the input is read.
  RunResult folder = Run({"convert", kStore, "-f", "junk.zip", "pkg.tar.gz"});
  EXPECT_EQ(folder.code, 3);
  EXPECT_EQ(folder.err,
            "junk.zip: cannot write junk.qel: a folder of that name is in the way\n"
            "pkg.tar.gz: cannot write pkg.qel: a folder of that name is in the way\n");
  EXPECT_EQ(folder.out, "0 of 2 archives converted\n");
  // Even with -f nothing in the work folder changes, including the folder pkg.qel.
  EXPECT_EQ(TreeOf(work_), before);
}

TEST_F(CliForeignTest, IncompleteMembersFailByNameAndAreNeverConverted) {
  // These cases need the full sample set beside the repository and are skipped without it.
  if (!fs::is_directory(kAllSamples)) GTEST_SKIP() << "needs " << kAllSamples;
  // First volumes of multi-volume rar archives, opened alone.
  struct Case {
    const char* sample;
    const char* member;
    const char* stated;
  };
  // Each case names its first large member and the size its header states.
  const Case cases[] = {
      {"test_read_format_rar5_multiarchive.part01.rar",
       "home/antek/temp/build/unrar5/libarchive/bin/bsdcat_test", "144608"},
      {"test_read_format_rar5_multiarchive_solid.part01.rar", "elf-Linux-ARMv7-ls", "90808"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh work folder, so nothing from the previous sample remains.
    fs::remove_all(work_);
    fs::create_directories(work_);
    fs::copy_file(kAllSamples / c.sample, Path("part01.rar"));
    const std::string expected =
        std::string("part01.rar: ") + c.member + ": data ends after 0 of " + c.stated + " bytes\n";
    // All three commands must fail with 3, print nothing on standard output and name the member
    // and how far its data reached.
    for (const char* command : {"t", "d", "convert"}) {
      RunResult r = Run({command, kStore, "part01.rar"});
      EXPECT_EQ(r.code, 3) << c.sample << " " << command;
      EXPECT_EQ(r.out, "") << c.sample << " " << command;
      EXPECT_EQ(r.err, expected) << c.sample << " " << command;
    }
    // d ran without a target, so a partly written member would appear under the work folder.
    EXPECT_FALSE(fs::exists(Path(c.member))) << c.sample;
    EXPECT_FALSE(fs::exists(Path("part01.qel"))) << c.sample;
    EXPECT_FALSE(fs::exists(Path("part01.qel.partial"))) << c.sample;
  }
}

TEST_F(CliForeignTest, HolesComeOutAsZerosUpToTheStatedSize) {
  if (!fs::is_directory(kAllSamples)) GTEST_SKIP() << "needs " << kAllSamples;
  // zisofs: the blocks past the first are zero blocks.
  fs::copy_file(kAllSamples / "test_read_format_iso_zisofs.iso.Z", Path("zisofs.iso.Z"));
  RunResult t = Run({"t", kStore, "zisofs.iso.Z"});
  ASSERT_EQ(t.code, 0) << t.err;
  // 24691368 bytes are twice 12345684: the file and its hard link each count in full.
  EXPECT_NE(t.out.find(": 2 files, 24691368 bytes read, all OK in "), std::string::npos) << t.out;
  RunResult d = Run({"d", kStore, "zisofs.iso.Z", "foreign"});
  ASSERT_EQ(d.code, 0) << d.err;
  const std::string file = Read("foreign/file");
  ASSERT_EQ(file.size(), 12345684u);
  // Everything from byte 32768 on must be zero, matching zero blocks past the first.
  EXPECT_EQ(file.find_first_not_of('\0', 32768), std::string::npos);
  EXPECT_EQ(Read("foreign/hardlink"), file);
  RunResult c = Run({"convert", kStore, "zisofs.iso.Z"});
  ASSERT_EQ(c.code, 0) << c.err;
  EXPECT_NE(c.out.find(", 2 files, 24691368 bytes) -> zisofs.qel: "), std::string::npos) << c.out;
  ASSERT_EQ(Run({"d", kStore, "zisofs.qel", "native"}).code, 0);
  // The converted archive must keep both the zeros and the hard link's copy.
  EXPECT_TRUE(TreeOf(Path("native")) == TreeOf(Path("foreign")));

  // A sparse member without data: all of it is a hole.
  fs::copy_file(kAllSamples / "test_read_format_gtar_sparse_length.tar.Z", Path("length.tar.Z"));
  ASSERT_EQ(Run({"d", kStore, "length.tar.Z", "length"}).code, 0);
  // The member has a stated length but no data, so it extracts as 1279 zero bytes.
  EXPECT_EQ(Read("length/dir/GNUSparseFile.0/file1"), std::string(1279, '\0'));
}

TEST_F(CliForeignTest, ATenGibibyteHoleTakesNoDiskAndAnUnnamedMemberIsSkipped) {
  if (!fs::is_directory(kAllSamples)) GTEST_SKIP() << "needs " << kAllSamples;
  // Where the file system cannot keep holes, the member would be written
  // out in full.
  Write("probe", "x");
  // A 1 GiB probe that is extended but never written shows whether this file system keeps holes.
  fs::resize_file(Path("probe"), 1 << 30);
  // If the probe takes 1 MiB or more, holes are written out and the check below could not pass.
  if (AllocatedBytes(Path("probe")) >= (1 << 20)) {
    GTEST_SKIP() << "the temporary folder's file system writes holes out";
  }
  fs::copy_file(kAllSamples / "test_read_format_gtar_sparse_skip_entry.tar.Z", Path("skip.tar.Z"));
  RunResult d = Run({"d", kStore, "skip.tar.Z", "out"});
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_EQ(d.err, "  skipped (no name): its name is empty\n");
  // 10737418244 bytes are 10 GiB plus 4; the file must still use under 1 MiB on disk.
  EXPECT_NE(d.out.find(": 1 files, 10737418244 bytes extracted in "), std::string::npos) << d.out;
  EXPECT_EQ(fs::file_size(Path("out/a")), 10737418244u);
  EXPECT_LT(AllocatedBytes(Path("out/a")), 1 << 20);
  // The unnamed member is skipped, not written under its placeholder name.
  EXPECT_FALSE(fs::exists(Path("out/(no name)")));
}

TEST_F(CliForeignTest, SamplesOfEachFormatConvertAndExtractTheSame) {
  for (const char* name :
       {"test_read_format_7zip_lzma2.7z", "test_read_format_rar5_stored.rar",
        "test_read_format_cab_1.cab", "test_read_format_cpio_bin_le.cpio",
        "test_read_format_lha_lh6.lzh", "test_read_format_zip_filename_utf8_jp.zip"}) {
    // Each format starts from an empty work folder so one sample's output cannot satisfy another's
    // checks.
    fs::remove_all(work_);
    fs::create_directories(work_);
    CopySample(name, name);
    RunResult c = Run({"convert", kStore, name});
    ASSERT_EQ(c.code, 0) << name << "\n" << c.err;
    EXPECT_TRUE(MatchesShape(c.out, std::string(name) + " (|) -> |.qel: ~ -> ~ bytes (~.^%) in ~.^^ s, checked\n"))
        << c.out;
    // The target keeps the stem and swaps the extension, so test_read_format_7zip_lzma2.7z becomes
    // test_read_format_7zip_lzma2.qel.
    const std::string target = fs::path(name).replace_extension(".qel").string();
    ASSERT_EQ(Run({"d", kStore, name, "foreign"}).code, 0) << name;
    ASSERT_EQ(Run({"d", kStore, target, "native"}).code, 0) << name;
    // The native copy must extract to the same tree as the foreign original.
    EXPECT_EQ(TreeOf(Path("native")), TreeOf(Path("foreign"))) << name;
  }
}

TEST_F(CliForeignTest, SamplesAreHandledCleanly) {
  // Damaged, encrypted and odd samples: every command ends with a defined
  // exit code and never leaves a partial or temporary file behind.
  for (const char* name :
       {"test_read_format_zip.zip", "test_read_format_7zip_copy.7z", "test_read_format_zip_symlink.zip",
        "test_read_format_rar5_symlink.rar", "test_read_format_7zip_malformed.7z",
        "test_read_format_zip_malformed1.zip", "test_read_format_cab_1.cab",
        "test_read_format_cpio_bin_le.cpio", "test_read_format_lha_lh6.lzh",
        "test_read_format_iso.iso.Z", "test_read_format_tar_empty_filename.tar"}) {
    fs::remove_all(work_);
    fs::create_directories(work_);
    CopySample(name, name);
    // Every sample goes through all four commands in turn, each seeing the files the earlier ones
    // left.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"l", kStore, name},
                                               {"t", kStore, name},
                                               {"d", kStore, name, "out"},
                                               {"convert", kStore, name}}) {
      RunResult r = Run(args);
      // Only 0 or 3 are accepted: success, or a failure that was reported.
      EXPECT_TRUE(r.code == 0 || r.code == 3) << name << " " << args[0] << " " << r.code << r.err;
    }
    // After all four commands no partial, extraction or conversion temporary may remain anywhere
    // in the work folder.
    for (const auto& item : fs::recursive_directory_iterator(work_)) {
      const std::string file = item.path().filename().string();
      EXPECT_EQ(file.find(".partial"), std::string::npos) << name;
      EXPECT_EQ(file.find(".vorn-extract-"), std::string::npos) << name;
      EXPECT_EQ(file.find(".vorn-convert"), std::string::npos) << name;
    }
  }
}

}  // namespace
}  // namespace vorn::testing
