/*
 * Checks the embedded assets and the built configuration: the exact page bytes at the two served
 * paths, the refusal of every near-miss path, the filled build placeholders, the refusal of
 * damaged compressed data, and the identity, window and bridge script values.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app_config.h"

namespace lumvane {
namespace {

std::string prepared_page() {
  // The file is opened in binary mode so the comparison sees its exact bytes; a file that cannot
  // be opened yields an empty string, which the ASSERT below catches.
  std::ifstream in(LUMVANE_PREPARED_PAGE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Assets, ServeThePageByteForByte) {
  const auto config = build_app_config();
  const std::string page = prepared_page();
  ASSERT_FALSE(page.empty());
  for (const char* path : {"/", "/index.html"}) {
    const auto asset = config.assets.serve(path);
    ASSERT_TRUE(asset.has_value()) << path;
    EXPECT_EQ(asset->content_type, "text/html");
    EXPECT_EQ(asset->body, page) << path;
  }
}

TEST(Assets, AnyOtherPathIsMissing) {
  const auto config = build_app_config();
  // Matching is exact, so a change of case, a trailing or doubled slash, a missing leading slash
  // or a parent segment is each refused.
  for (const char* path : {"", "/INDEX.html", "/index.htm", "/index.html/", "//index.html", "/favicon.ico",
                           "index.html", "/../index.html"}) {
    EXPECT_FALSE(config.assets.serve(path).has_value()) << path;
  }
}

TEST(Assets, PlaceholdersAreFilledIn) {
  const std::string page = prepared_page();
  EXPECT_EQ(page.find("@LUMVANE_SERVICE_URL@"), std::string::npos);
  EXPECT_EQ(page.find("@LUMVANE_QR_SCRIPT_URL@"), std::string::npos);
}

TEST(Assets, DamagedDataIsNotServed) {
  const unsigned char junk[] = {1, 2, 3, 4, 5};
  // Five arbitrary bytes are not a valid stream, so decompression must yield nothing.
  EXPECT_FALSE(brotli_decompress(EmbeddedBlob{junk, sizeof junk, 100}).has_value());
}

TEST(AppConfig, HoldsTheIdentityWindowAndScriptsInOrder) {
  const auto config = build_app_config();
  EXPECT_EQ(config.identity.product_name, "Lumvane");
  EXPECT_EQ(config.identity.version, "1.8.0");
  EXPECT_EQ(config.identity.identifier, "com.lumvane.tolvari");
  EXPECT_EQ(config.window.label, "main");
  EXPECT_EQ(config.window.title, "Lumvane for Windows");
  EXPECT_EQ(config.window.content_width, 800);
  EXPECT_EQ(config.window.content_height, 600);
  // This is asserted so that the four indexed reads below stay in range.
  ASSERT_EQ(config.bridge_scripts.size(), 4u);
  EXPECT_NE(config.bridge_scripts[0].find("Bridge script 1 of 4"), std::string::npos);
  EXPECT_NE(config.bridge_scripts[1].find("Bridge script 2 of 4"), std::string::npos);
  EXPECT_NE(config.bridge_scripts[2].find("Bridge script 3 of 4"), std::string::npos);
  EXPECT_NE(config.bridge_scripts[3].find("Bridge script 4 of 4"), std::string::npos);
  // A 256 x 256 PNG: the width and height words of the header chunk.
  const auto* icon = config.window.icon_png;
  // This is checked first so that the reads at offsets 18 and 22 stay inside the data.
  ASSERT_GT(icon->size, 24u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(icon->data) + 1, 3), "PNG");
  EXPECT_EQ(icon->data[18], 1);  // 0x100 wide
  EXPECT_EQ(icon->data[22], 1);  // 0x100 high
}

}  // namespace
}  // namespace lumvane
