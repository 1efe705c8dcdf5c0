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
  for (const char* bad : {"", ".", "..", "dir/", "../.."}) EXPECT_EQ(safe_file_name(bad), "download") << bad;
  EXPECT_EQ(safe_file_name("日本語.txt"), "日本語.txt");
}

TEST(UniquePath, NeverNamesAnExistingFile) {
  std::set<std::string> existing = {"/d/a.txt", "/d/a (1).txt", "/d/archive.tar (1).gz", "/d/archive.tar.gz",
                                    "/d/.hidden", "/d/noext"};
  const auto exists = [&](const std::string& p) { return existing.count(p) > 0; };
  EXPECT_EQ(unique_path("/d", "new.txt", exists), "/d/new.txt");
  EXPECT_EQ(unique_path("/d/", "a.txt", exists), "/d/a (2).txt");
  EXPECT_EQ(unique_path("/d", "archive.tar.gz", exists), "/d/archive.tar (2).gz");
  EXPECT_EQ(unique_path("/d", ".hidden", exists), "/d/.hidden (1)");
  EXPECT_EQ(unique_path("/d", "noext", exists), "/d/noext (1)");
}

}  // namespace
}  // namespace lumvane
