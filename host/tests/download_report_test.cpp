/*
 * Checks that download_report_script builds a statement that dispatches a "hostdownload"
 * CustomEvent whose detail holds the saved path and the error, or null when there is none. Each
 * case cuts off the fixed head and tail and compares the middle as JSON, so the escaping may vary
 * but the values may not.
 */
#include "download_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace lumvane {
namespace {

TEST(DownloadReportScript, DispatchesTheEventWithPathAndErrorIntact) {
  const std::string head = "window.dispatchEvent(new CustomEvent(\"hostdownload\", { detail: ";
  const std::string tail = " }));";
  struct Case {
    std::string path;
    std::optional<std::string> error;
    nlohmann::json detail;
  };
  const Case cases[] = {
      {"C:\\Users\\ユーザー\\Downloads\\\"a\".txt",
       std::nullopt,
       {{"path", "C:\\Users\\ユーザー\\Downloads\\\"a\".txt"}, {"error", nullptr}}},
      {"/home/u/Downloads/cut.bin",
       "interrupted: NETWORK_FAILED",
       {{"path", "/home/u/Downloads/cut.bin"}, {"error", "interrupted: NETWORK_FAILED"}}},
      // A name that is no UTF-8 must not break the script.
      {"bad\xff.txt", std::nullopt, {{"path", "bad\xef\xbf\xbd.txt"}, {"error", nullptr}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.path);
    const std::string script = download_report_script(test.path, test.error);
    ASSERT_TRUE(script.starts_with(head)) << script;
    ASSERT_TRUE(script.ends_with(tail)) << script;
    const std::string detail = script.substr(head.size(), script.size() - head.size() - tail.size());
    // With exceptions off, text that is no JSON parses to a discarded value and fails the
    // comparison instead of throwing. The 0xFF case expects U+FFFD in its place.
    EXPECT_EQ(nlohmann::json::parse(detail, nullptr, false), test.detail) << detail;
  }
}

}  // namespace
}  // namespace lumvane
