// The browser pages: home, a share's page, and file downloads.
#include "service_fixture.h"

namespace lumvane::test {
namespace {

// One header exactly as sent (httplib's client decodes percent signs in header values).
std::string raw_header(int port, const std::string& target, const std::string& name) {
  // Sends the request over a raw socket so the reply comes back exactly as the server wrote it,
  // and closes the connection so the whole reply can be read.
  std::string reply = raw_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto start = reply.find("\r\n" + name + ": ");
  // An absent header yields an empty string, so the caller's equality check fails instead of
  // crashing.
  if (start == std::string::npos) return "";
  // Skips the leading "\r\n" and the ": " after the name: two bytes each, so four in all.
  start += name.size() + 4;
  // If no later CRLF is found, the length becomes huge and substr simply returns the rest of the
  // reply.
  return reply.substr(start, reply.find("\r\n", start) - start);
}

TEST_P(ServiceTest, HomePageExplainsAndSendsTheReceiveFormToTheSharePage) {
  // English is requested so the page's "10 minutes" wording can be matched.
  auto home = server_->client().Get("/", {{"Accept-Language", "en-US,en;q=0.9"}});
  ASSERT_TRUE(home);
  EXPECT_EQ(home->status, 200);
  EXPECT_EQ(home->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(home->body.find("<form method=\"get\" action=\"/\">"), std::string::npos);
  EXPECT_NE(home->body.find("10 minutes"), std::string::npos);
  EXPECT_NE(home->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);

  // The receive form submits the code as a query; the server answers 303 toward the share page
  // instead of rendering it here.
  auto redirect = server_->client().Get("/?code=%20a%2Fb%20%E3%81%82%20");
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 303);
  // The expected target drops the leading and trailing spaces but keeps the slash encoded as %2F,
  // so it stays part of one code rather than splitting the path.
  EXPECT_EQ(raw_header(server_->port(), "/?code=%20a%2Fb%20%E3%81%82%20", "Location"), "/a%2Fb%20%E3%81%82");
}

TEST_P(ServiceTest, SharePageShowsEverythingEscapedUnderAStrictPolicy) {
  const std::string code = "page <b>&\"'";
  ASSERT_EQ(send(code, Multipart()
                           .field("text", "<script>alert(1)</script> & \"quoted\"")
                           .file("files", "<img src=x onerror=alert(1)>.txt", "one")
                           .file("files", "second.bin", "two"))
                .status,
            200);
  // The code itself holds markup characters, so it is percent-encoded into the path, and its echo
  // on the page must be escaped too.
  auto page = server_->client().Get(("/" + uri_component(code)).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  const std::string& html = page->body;
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;quoted&quot;"), std::string::npos);
  EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;.txt"), std::string::npos);
  // Download links number the files from 0 in upload order, under the encoded code.
  std::string link = "/" + uri_component(code) + "/files/";
  EXPECT_NE(html.find("href=\"" + link + "0\""), std::string::npos) << html;
  EXPECT_NE(html.find("href=\"" + link + "1\""), std::string::npos);
  std::string policy = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
  // With default-src 'none' and no script-src at all, no inline or external script can run, even
  // if escaping ever failed.
  EXPECT_EQ(policy.find("script-src"), std::string::npos) << "no script may run";
  EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos);
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
}

TEST_P(ServiceTest, ShareLinksWorkForCodesABrowserDoesNotEncode) {
  // The share link puts the code into the path as it is: the browser encodes
  // what it must, and a "?" starts what looks like a query.
  struct Case {
    std::string code, target;
  } cases[] = {
      {"日本語", "/%E6%97%A5%E6%9C%AC%E8%AA%9E"},
      {"a b", "/a%20b"},
      {"dir/name", "/dir/name"},
      {"what?yes=1", "/what?yes=1"},
      {"Lumvane", "/Lumvane"},
      {"Lumvane?x", "/Lumvane?x"},
  };
  // Each case stores "text of <code>" and fetches the raw target, so finding that text proves the
  // target resolved to the right share.
  for (const auto& c : cases) {
    ASSERT_EQ(send_text(c.code, "text of " + c.code).status, 200) << c.code;
    auto page = server_->client().Get(c.target.c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200) << c.code;
    EXPECT_NE(page->body.find("text of " + c.code), std::string::npos) << c.code;
  }
  // An unknown code gets a 404 that still carries the receive form.
  auto missing = server_->client().Get("/no-such-code");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_NE(missing->body.find("<form"), std::string::npos);
}

TEST_P(ServiceTest, FilesDownloadAsAttachmentsUnderTheirNames) {
  std::string bytes(300'000, '\0');
  // Multiplying by 7 and truncating to char gives a repeating binary pattern, zero bytes included,
  // so exact body equality proves the transfer is byte-exact.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ASSERT_EQ(send("dl", Multipart().file("files", "plain.txt", "x").file("files", "レポート \"最終\".bin", bytes)).status, 200);
  auto file = server_->client().Get("/dl/files/1");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->body, bytes);
  EXPECT_EQ(file->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(file->get_header_value("X-Content-Type-Options"), "nosniff");
  // The quoted fallback replaces every non-ASCII byte and each double quote with "_". Four 3-byte
  // katakana give 12 underscores; two 3-byte kanji plus two quotes give 8; the space is kept.
  EXPECT_EQ(raw_header(server_->port(), "/dl/files/1", "Content-Disposition"),
            "attachment; filename=\"____________ ________.bin\"; "
            "filename*=UTF-8''%E3%83%AC%E3%83%9D%E3%83%BC%E3%83%88%20%22%E6%9C%80%E7%B5%82%22.bin");
  EXPECT_EQ(server_->client().Get("/dl/files/0")->body, "x");
  // Only indexes 0 and 1 exist, so 2 is past the end.
  EXPECT_EQ(server_->client().Get("/dl/files/2")->status, 404);
  // An index too large for any integer type must still end in 404.
  EXPECT_EQ(server_->client().Get("/dl/files/99999999999999999999999")->status, 404);
}

TEST_P(ServiceTest, FileNamesAreEncodedCleanlyForFilenameStar) {
  // Quote, parentheses, star, semicolon, equals and comma are all outside RFC 5987 attr-char, so
  // filename* percent-encodes them while the quoted filename keeps them as they are.
  ASSERT_EQ(send("names", Multipart().file("files", "it's (final)*.txt", "x").file("files", "a;b=c,d.txt", "y")).status, 200);
  EXPECT_EQ(raw_header(server_->port(), "/names/files/0", "Content-Disposition"),
            "attachment; filename=\"it's (final)*.txt\"; filename*=UTF-8''it%27s%20%28final%29%2A.txt");
  EXPECT_EQ(raw_header(server_->port(), "/names/files/1", "Content-Disposition"),
            "attachment; filename=\"a;b=c,d.txt\"; filename*=UTF-8''a%3Bb%3Dc%2Cd.txt");
}

TEST_P(ServiceTest, PagesAreJapaneseUnlessTheBrowserAsksForEnglishFirst) {
  // The empty file name is what makes the "(no name)" label appear.
  ASSERT_EQ(send("言語", Multipart().field("text", "本文").file("files", "", "x")).status, 200);
  struct Case {
    const char* accept_language;
    const char* lang;
    std::vector<std::string> words;
  } cases[] = {
      {nullptr, "ja", {"テキスト", "ファイル", "(名前なし)", "まで受け取れます", "Lumvane 共有サービス"}},
      {"ja-JP,en;q=0.8", "ja", {"テキスト", "ファイル"}},
      {"en-GB,en;q=0.9,ja;q=0.8", "en", {"Texts", "Files", "(no name)", "Available until", "Lumvane share service"}},
  };
  for (const auto& c : cases) {
    httplib::Headers headers;
    // A null entry sends no Accept-Language at all, which must fall back to Japanese.
    if (c.accept_language) headers.emplace("Accept-Language", c.accept_language);
    auto page = server_->client().Get(("/" + uri_component("言語")).c_str(), headers);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find(std::string("<html lang=\"") + c.lang + "\">"), std::string::npos) << page->body;
    for (const auto& word : c.words) EXPECT_NE(page->body.find(word), std::string::npos) << c.lang << ": " << word;
    // The stored text is shown as written, whatever the page language.
    EXPECT_NE(page->body.find("本文"), std::string::npos);
  }
  auto home = server_->client().Get("/");
  // The home page without Accept-Language is in Japanese as well.
  EXPECT_NE(home->body.find("10分間"), std::string::npos) << home->body;
  auto missing = server_->client().Get("/no-such-code");
  EXPECT_EQ(missing->status, 404);
  EXPECT_NE(missing->body.find("このコードの共有はありません"), std::string::npos);
  // A bare "en" is enough to switch the 404 page to English.
  auto english_missing = server_->client().Get("/no-such-code", {{"Accept-Language", "en"}});
  EXPECT_NE(english_missing->body.find("No share under this code"), std::string::npos);
}

}  // namespace
}  // namespace lumvane::test
