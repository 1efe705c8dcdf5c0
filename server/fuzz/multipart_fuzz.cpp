// Fuzz target: the multipart reader. The first line is a Content-Type, the
// rest a body; the body must read the same whole and split into pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "multipart.h"

namespace {

// Records each part as name, NUL, filename, NUL and then its data, so two readings can be compared
// as strings. After 1000 parts it asks the parser to stop.
struct Recorder : lumvane::MultipartParser::Handler {
  std::vector<std::string> parts;
  bool on_part(const lumvane::PartHeader& header) override {
    parts.push_back(header.name + '\0' + header.filename + '\0');
    return parts.size() < 1000;
  }
  bool on_data(std::string_view bytes) override {
    parts.back().append(bytes);
    return true;
  }
};

struct Outcome {
  bool ok, complete;
  std::vector<std::string> parts;
};

// Feeds the body in pieces of step bytes and stops at the first piece the parser refuses. It
// reports that result, whether the parser saw the end, and the parts.
Outcome read(std::string_view boundary, std::string_view body, std::size_t step) {
  Recorder recorder;
  lumvane::MultipartParser parser(boundary, recorder);
  bool ok = true;
  for (std::size_t i = 0; i < body.size() && ok; i += step) ok = parser.feed(body.substr(i, step));
  return {ok, parser.complete(), recorder.parts};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto newline = input.find('\n');
  std::string_view content_type = input.substr(0, newline);
  std::string_view body = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  // A Content-Type with no usable boundary falls back to "XyZ", so the body is still read.
  std::string boundary = lumvane::multipart_boundary(content_type).value_or("XyZ");
  // A step larger than the body feeds it in one piece.
  Outcome whole = read(boundary, body, body.size() + 1);
  for (std::size_t step : {1, 7, 64}) {
    Outcome split = read(boundary, body, step);
    // Any difference between reading in pieces and reading whole aborts, which the fuzzer reports
    // as a crash.
    if (split.ok != whole.ok || split.complete != whole.complete || split.parts != whole.parts) std::abort();
  }
  return 0;
}
