/*
 * Parses form bodies in pieces: multipart_boundary takes the boundary from the Content-Type, and
 * feed appends each chunk to pending_ and calls step until it needs more bytes. step moves from
 * preamble through after_delimiter and headers to content, and back again for each part, passing
 * headers through parse_headers and bytes through emit. The closing boundary reaches epilogue; bad
 * input or a handler refusal ends in failed for good.
 */
#include "multipart.h"

#include <algorithm>
#include <cctype>

namespace lumvane {
namespace {

// Longer part headers, found or still unterminated, fail the body, so pending_ stays bounded while
// a header is awaited.
constexpr std::size_t kMaxPartHeader = 16 * 1024;
constexpr std::size_t kMaxDelimiterPadding = 64;  // blanks allowed after a boundary

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view text) {
  auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Splits "type; a=1; b=\"x;y\"" at the semicolons outside quotes.
template <typename Visit>
void for_each_parameter(std::string_view value, Visit visit) {
  // Running to i == size visits the item after the last semicolon; quoted flips at each '"'.
  // Example: form-data; name="a;b" gives (form-data, empty, false), then (name, a;b, true).
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] == '"') quoted = !quoted;
    if (i == value.size() || (value[i] == ';' && !quoted)) {
      std::string_view item = trim(value.substr(start, i - start));
      auto equals = item.find('=');
      std::string_view name = trim(item.substr(0, equals));
      std::string_view text = equals == std::string_view::npos ? std::string_view() : trim(item.substr(equals + 1));
      // Browsers write '"' in values as %22 and never escape a backslash.
      if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
      visit(name, text, equals != std::string_view::npos);
      start = i + 1;
    }
  }
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  std::optional<std::string> boundary;
  bool form_data = false;
  bool first = true;
  for_each_parameter(content_type, [&](std::string_view name, std::string_view value, bool has_value) {
    // The media type must be the first item, without '='; a repeated boundary parameter keeps the
    // last one.
    if (first) form_data = !has_value && iequals(name, "multipart/form-data");
    else if (has_value && iequals(name, "boundary")) boundary = std::string(value);
    first = false;
  });
  // RFC 2046 caps a boundary at 70 characters.
  if (!form_data || !boundary || boundary->empty() || boundary->size() > 70) return std::nullopt;
  return boundary;
}

// delimiter_ starts with CRLF because the line break before a boundary belongs to the delimiter,
// not to the previous part's content.
MultipartParser::MultipartParser(std::string_view boundary, Handler& handler)
    : delimiter_("\r\n--" + std::string(boundary)), handler_(handler) {
  // The first boundary may open the body without a line break before it.
  pending_ = "\r\n";
}

// Returns false so callers can write return fail(); feed refuses all later bytes.
bool MultipartParser::fail() {
  state_ = State::failed;
  pending_.clear();
  return false;
}

bool MultipartParser::emit(std::string_view bytes) { return bytes.empty() || handler_.on_data(bytes) || fail(); }

bool MultipartParser::feed(std::string_view bytes) {
  if (state_ == State::failed) return false;
  // Bytes after the closing boundary are dropped while success is still reported.
  if (state_ == State::epilogue) return true;
  pending_.append(bytes);
  while (step()) {
  }
  return state_ != State::failed;
}

// Makes one decision on pending_; false when more bytes are needed (or it failed).
bool MultipartParser::step() {
  switch (state_) {
    case State::preamble:
    case State::content: {
      auto found = pending_.find(delimiter_);
      if (found == std::string::npos) {
        // Keep what may be the start of a delimiter that the next bytes complete.
        std::size_t keep = std::min(pending_.size(), delimiter_.size() - 1);
        if (state_ == State::content && !emit(std::string_view(pending_).substr(0, pending_.size() - keep))) return false;
        pending_.erase(0, pending_.size() - keep);
        return false;
      }
      if (state_ == State::content && !emit(std::string_view(pending_).substr(0, found))) return false;
      pending_.erase(0, found + delimiter_.size());
      state_ = State::after_delimiter;
      return true;
    }
    case State::after_delimiter: {
      if (pending_.size() < 2) return false;
      // Two dashes right after a boundary close the form.
      if (pending_.starts_with("--")) {
        state_ = State::epilogue;
        pending_.clear();
        return false;
      }
      std::size_t blanks = 0;
      while (blanks < pending_.size() && (pending_[blanks] == ' ' || pending_[blanks] == '\t')) ++blanks;
      if (blanks > kMaxDelimiterPadding) return fail();
      if (pending_.size() < blanks + 2) return false;
      // Example: --xyz, two blanks, then CRLF starts a part; any other byte after the blanks fails
      // the body.
      if (pending_.compare(blanks, 2, "\r\n") != 0) return fail();
      pending_.erase(0, blanks + 2);
      state_ = State::headers;
      return true;
    }
    case State::headers: {
      // An empty header block is the blank line alone.
      std::size_t end = pending_.starts_with("\r\n") ? 0 : pending_.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (pending_.size() > kMaxPartHeader) return fail();
        return false;
      }
      // An empty block fails in parse_headers, which needs a Content-Disposition line.
      if (end > kMaxPartHeader || !parse_headers(std::string_view(pending_).substr(0, end))) return fail();
      pending_.erase(0, end == 0 ? 2 : end + 4);
      state_ = State::content;
      return true;
    }
    case State::epilogue:
    case State::failed:
      return false;
  }
  return false;
}

bool MultipartParser::parse_headers(std::string_view block) {
  PartHeader header;
  bool disposition = false;
  while (!block.empty()) {
    auto end = block.find("\r\n");
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
    auto colon = line.find(':');
    // Every line needs a colon; headers other than Content-Disposition, such as Content-Type, are
    // skipped.
    if (colon == std::string_view::npos) return false;
    if (!iequals(trim(line.substr(0, colon)), "Content-Disposition")) continue;
    bool first = true;
    bool form_data = false;
    for_each_parameter(line.substr(colon + 1), [&](std::string_view name, std::string_view value, bool has_value) {
      // The disposition must begin with a bare form-data; filename="" still sets has_filename, and
      // a repeated line overwrites the values it names.
      if (first) form_data = !has_value && iequals(name, "form-data");
      else if (iequals(name, "name")) header.name = std::string(value);
      else if (iequals(name, "filename")) header.filename = std::string(value), header.has_filename = true;
      first = false;
    });
    if (!form_data) return false;
    disposition = true;
  }
  // Every part of a form names its field.
  if (!disposition) return false;
  return handler_.on_part(header) || fail();
}

}  // namespace lumvane
