/*
 * Checks that safe_file_name turns a suggested download name into one file name for the downloads
 * folder, and that unique_path picks a path no existing file has. As the cases show,
 * safe_file_name keeps only what follows the last '/' or '\', turns NUL into '_', drops control
 * and bidirectional characters, and falls back to "download" when nothing usable is left.
 * unique_path asks an exists callback and adds " (N)" before the last extension, counting up from
 * 1.
 */
#include <gtest/gtest.h>

#include <set>

#include "download_name.h"

namespace lumvane {
namespace {

TEST(SafeFileName, KeepsTheNameInsideTheFolder) {
  EXPECT_EQ(safe_file_name("report.pdf"), "report.pdf");
  EXPECT_EQ(safe_file_name("../../etc/passwd"), "passwd");
  EXPECT_EQ(safe_file_name("a\\b\\c.txt"), "c.txt");
  EXPECT_EQ(safe_file_name(std::string("a\0b", 3)), "a_b");
  // Each of these leaves nothing after the last separator, or only dots, so each becomes the
  // fallback name.
  for (const char* bad : {"", ".", "..", "dir/", "../.."}) EXPECT_EQ(safe_file_name(bad), "download") << bad;
  EXPECT_EQ(safe_file_name("日本語.txt"), "日本語.txt");
}

struct NameCase {
  std::string suggested;
  std::string saved;
};

class SafeFileNameTable : public testing::TestWithParam<NameCase> {};

TEST_P(SafeFileNameTable, DropsWhatHidesTheNameAndStaysWithin255Bytes) {
  const auto name = safe_file_name(GetParam().suggested);
  EXPECT_EQ(name, GetParam().saved);
  // The long cases below put kMaxFileNameBytes at 255, which every result must keep.
  EXPECT_LE(name.size(), kMaxFileNameBytes);
}

const std::string k300a(300, 'a');
// 100 copies of a 3-byte character make 300 bytes. With ".pdf" the stem may keep 251 bytes, but
// that falls inside the 84th character, so the cut lands at 249 bytes, which is 83 whole
// characters.
const std::string k100kanji = [] {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "\u6f22";  // 3 bytes each
  return text;
}();

// Where the extension alone is too long for the limit, as in "x." plus 300 bytes, the name is cut
// to its first 255 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafeFileNameTable,
    testing::Values(
        // Control characters, C1 included, vanish.
        NameCase{"a\tb\nc\rd\x1b[31m.txt", "abcd[31m.txt"}, NameCase{"del\x7f.txt", "del.txt"},
        NameCase{"c1\u0085\u009b.txt", "c1.txt"},
        // Bidirectional controls: "right-to-left override" would show "invoice\u202Etxt.exe" as "invoiceexe.txt".
        NameCase{"invoice\u202etxt.exe", "invoicetxt.exe"},
        NameCase{"\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069\u200e\u200f\u061cname.pdf", "name.pdf"},
        // Characters that merely look alike stay.
        NameCase{"\u05e9\u05dc\u05d5\u05dd.txt", "\u05e9\u05dc\u05d5\u05dd.txt"}, NameCase{"\U0001F4C4 memo.txt", "\U0001F4C4 memo.txt"},
        NameCase{"\u202e", "download"}, NameCase{"\x01\x02", "download"},
        // Long names are cut before the extension, between characters.
        NameCase{k300a + ".txt", std::string(251, 'a') + ".txt"}, NameCase{k300a, std::string(255, 'a')},
        NameCase{k100kanji + ".pdf", k100kanji.substr(0, 249) + ".pdf"},
        NameCase{"x." + k300a, ("x." + k300a).substr(0, 255)},
        // A byte that is no UTF-8 is kept as it is (the name stays the file's).
        NameCase{"bad\xff.txt", "bad\xff.txt"}));

// 251 bytes plus ".txt" fill the 255 exactly, so " (1)" costs four bytes of the stem and leaves
// 247 'a'.
TEST(UniquePath, NumbersWithinTheLimit) {
  const std::string name = std::string(251, 'a') + ".txt";
  const std::string first = "/d/" + name;
  const auto path = unique_path("/d", name, [&](const std::string& p) { return p == first; });
  EXPECT_EQ(path, "/d/" + std::string(247, 'a') + " (1).txt");
}

TEST(UniquePath, NeverNamesAnExistingFile) {
  std::set<std::string> existing = {"/d/a.txt", "/d/a (1).txt", "/d/archive.tar (1).gz", "/d/archive.tar.gz",
                                    "/d/.hidden", "/d/noext"};
  const auto exists = [&](const std::string& p) { return existing.count(p) > 0; };
  EXPECT_EQ(unique_path("/d", "new.txt", exists), "/d/new.txt");
  // The trailing separator on the folder is not doubled. With a.txt and a (1).txt taken, the
  // number climbs to 2.
  EXPECT_EQ(unique_path("/d/", "a.txt", exists), "/d/a (2).txt");
  // Only the last extension follows the number, and "archive.tar (1).gz" being taken gives 2.
  EXPECT_EQ(unique_path("/d", "archive.tar.gz", exists), "/d/archive.tar (2).gz");
  // A leading dot is no extension, so the number goes at the end, as for a name with no dot.
  EXPECT_EQ(unique_path("/d", ".hidden", exists), "/d/.hidden (1)");
  EXPECT_EQ(unique_path("/d", "noext", exists), "/d/noext (1)");
  existing.insert("C:\\d\\a.txt");
  EXPECT_EQ(unique_path("C:\\d\\", "a.txt", exists), "C:\\d\\a (1).txt");
}

}  // namespace
}  // namespace lumvane
