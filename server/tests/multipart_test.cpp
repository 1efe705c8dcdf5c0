// The streaming multipart reader: parts come out the same however the body
// is split, and malformed bodies are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "multipart.h"

namespace lumvane {
namespace {

// Records what the reader gives, as "name|filename|content" per part.
struct Recorder : MultipartParser::Handler {
  // Each entry starts as "name|filename|" in on_part, and on_data appends to the newest one. A
  // field with no filename gets "-", while filename="" gives an empty slot ("files||").
  std::vector<std::string> parts;
  bool on_part(const PartHeader& header) override {
    parts.push_back(header.name + "|" + (header.has_filename ? header.filename : "-") + "|");
    return true;
  }
  bool on_data(std::string_view bytes) override {
    // Data arriving before any part header is refused, which stops the reader.
    if (parts.empty()) return false;
    parts.back().append(bytes);
    return true;
  }
};

struct Result {
  bool ok = false;
  std::vector<std::string> parts;
};

// Feeds body in pieces of step bytes (0: all at once).
Result parse(const std::string& body, std::size_t step = 0, std::string boundary = "XyZ") {
  Recorder recorder;
  MultipartParser parser(boundary, recorder);
  bool fed = true;
  if (step == 0) fed = parser.feed(body);
  for (std::size_t i = 0; step > 0 && i < body.size() && fed; i += step) fed = parser.feed(body.substr(i, step));
  return {fed && parser.complete(), recorder.parts};
}

// One form covers the awkward cases: a preamble and an epilogue, the boundary text inside content
// but not at a line start, spaces after a boundary, a lower-case header name, a filename holding
// ';' and %22, content with a NUL, 0xff and a partial boundary "--Xy", and a file with an empty
// name and empty content.
constexpr char kFormBytes[] =
    "preamble to ignore\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"text\"\r\n\r\n"
    "line one\r\nline two with --XyZ inside\r\n"
    "--XyZ  \r\n"
    "content-disposition: form-data; name=\"files\"; filename=\"a;b %22c%22.bin\"\r\n"
    "Content-Type: application/octet-stream\r\n\r\n"
    "\r\n\r\n--Xy\0\xff bytes\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"files\"; filename=\"\"\r\n\r\n"
    "\r\n"
    "--XyZ--\r\nepilogue to ignore";
// sizeof minus one drops only the terminating NUL and keeps the embedded one. Building the string
// from a plain char pointer would stop at that embedded NUL.
const std::string kForm(kFormBytes, sizeof kFormBytes - 1);

// The CRLF before each boundary belongs to the delimiter, so it is not part of any content. The
// NUL is added with std::string(1, '\0') because a literal would end at it.
const std::vector<std::string> kFormParts = {
    "text|-|line one\r\nline two with --XyZ inside",
    "files|a;b %22c%22.bin|\r\n\r\n--Xy" + std::string(1, '\0') + "\xff bytes",
    "files||",
};

TEST(Multipart, PartsAreTheSameHoweverTheBodyIsSplit) {
  const std::string& body = kForm;
  // Small steps put piece edges at every offset inside boundaries and CRLFs, and 64 gives
  // multi-line pieces.
  for (std::size_t step : {0, 1, 2, 3, 5, 7, 13, 64}) {
    auto result = parse(body, step);
    EXPECT_TRUE(result.ok) << "step " << step;
    EXPECT_EQ(result.parts, kFormParts) << "step " << step;
  }
}

TEST(Multipart, BodiesThatAreNotWholeFormsAreRefused) {
  // A whole part ending in CRLF but followed by no boundary. Cutting 3 bytes leaves "hell".
  const std::string part = "--XyZ\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\nhello\r\n";
  struct Case {
    const char* what;
    std::string body;
    bool ok;
  } cases[] = {
      {"a whole form", part + "--XyZ--\r\n", true},
      {"the first boundary without a line break before it", part + "--XyZ--", true},
      {"an empty form", "--XyZ--\r\n", true},
      {"no closing boundary", part, false},
      {"cut inside a part", part.substr(0, part.size() - 3), false},
      {"no boundary at all", "just some text", false},
      {"a boundary followed by other text", part + "--XyZabc\r\n", false},
      {"a part without a name line", "--XyZ\r\nContent-Type: text/plain\r\n\r\nx\r\n--XyZ--", false},
      {"a part that is no form field", "--XyZ\r\nContent-Disposition: attachment; name=\"x\"\r\n\r\nx\r\n--XyZ--", false},
      {"a header line without a colon", "--XyZ\r\nContent-Disposition form-data\r\n\r\nx\r\n--XyZ--", false},
      {"an endless part header", "--XyZ\r\nContent-Disposition: form-data; name=\"" + std::string(20'000, 'n'), false},
  };
  // Every case is checked both in one piece and byte by byte.
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.body).ok, c.ok) << c.what;
    EXPECT_EQ(parse(c.body, 1).ok, c.ok) << c.what << " (byte by byte)";
  }
}

TEST(Multipart, AHandlerCanStopTheReading) {
  struct Stopper : Recorder {
    // Only on_data refuses, so on_part still records the first part before the stop.
    bool on_data(std::string_view) override { return false; }
  } stopper;
  MultipartParser parser("XyZ", stopper);
  EXPECT_FALSE(parser.feed(kForm));
  EXPECT_FALSE(parser.complete());
  // Once a handler has refused, the parser stays failed, so even a valid closing delimiter is not
  // accepted.
  EXPECT_FALSE(parser.feed("--XyZ--\r\n")) << "nothing is read after a stop";
}

TEST(Multipart, BoundaryComesFromTheContentType) {
  struct Case {
    std::string content_type;
    std::optional<std::string> boundary;
  } cases[] = {
      {"multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxk", "----WebKitFormBoundary7MA4YWxk"},
      {"Multipart/Form-Data;boundary=\"a b;c\"", "a b;c"},
      {"multipart/form-data; charset=utf-8; BOUNDARY=x", "x"},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=" + std::string(71, 'b'), std::nullopt},
      {"multipart/mixed; boundary=x", std::nullopt},
      {"application/x-www-form-urlencoded", std::nullopt},
      {"", std::nullopt},
  };
  // The media type and the parameter name match without regard to case. A quoted value keeps its
  // spaces and ';'. Missing, empty or 71-character boundaries, and types other than
  // multipart/form-data, give nullopt.
  for (const auto& c : cases) EXPECT_EQ(multipart_boundary(c.content_type), c.boundary) << c.content_type;
}

}  // namespace
}  // namespace lumvane
