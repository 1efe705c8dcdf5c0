/*
 * Renders the HTML pages and file downloads that browsers get. Each handler picks the page text
 * from Accept-Language and looks the code up through lookup_share. lookup_failure_page turns any
 * failed outcome into an error page; otherwise the handler builds the share page or a download.
 * Every HTML page goes through page(), which adds the shared headers and a Content-Security-Policy
 * whose style hash is computed from the same kStyle text that is embedded in the page. Files whose
 * bytes are not already in memory are streamed from the store in 1 MiB pieces.
 */
#include "web_pages.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "clock_text.h"
#include "lookup.h"
#include "page_text.h"
#include "share_code.h"
#include "url_text.h"

namespace lumvane {
namespace {

// Its exact bytes are hashed into the Content-Security-Policy. Any style added to a page outside
// this constant would not match the hash, so a browser enforcing the policy would not apply it.
constexpr const char* kStyle =
    "body{font-family:system-ui,sans-serif;max-width:44rem;margin:2rem auto;padding:0 1rem;"
    "background:#1e2230;color:#e8eaf0}a{color:#8fb4ff}"
    "pre{white-space:pre-wrap;word-break:break-word;background:#2b3042;padding:.75rem;border-radius:8px}"
    "input,button{font-size:1rem;padding:.4rem .6rem;border-radius:6px;border:1px solid #4a5270}"
    "button{background:#4a6cf7;color:#fff;border:0}.small{font-size:.85rem;color:#a8aec2}"
    "li{margin-bottom:.5rem}";

constexpr std::size_t kDownloadChunk = 1 << 20;

// SHA-256 yields 32 digest bytes, which base64-encode to 44 characters. EVP_EncodeBlock also
// writes a terminating NUL that its return value does not count, so the string stops before it.
std::string sha256_base64(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char encoded[2 * EVP_MAX_MD_SIZE];
  int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(written));
}

// No script runs, nothing loads; only this page's own style block applies.
const std::string& content_security_policy() {
  // A function-local static, so the hash is computed once, on the first call, with thread-safe
  // initialisation.
  static const std::string policy = "default-src 'none'; style-src 'sha256-" + sha256_base64(kStyle) +
                                    "'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
  return policy;
}

// Both quote characters are escaped too, so the result can sit inside a quoted attribute as well
// as in element text.
std::string escape_html(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Divides by 1024 until below 1024 or at GiB: 1536 gives "1.5 KiB", 1023 gives "1023 B", and 5 TiB
// stays "5120.0 GiB".
std::string human_size(std::uint64_t bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 3) value /= 1024, ++unit;
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

const PageText& text_for(const Request& request) { return page_text_for(request.header("Accept-Language")); }

// body is inserted as given, so callers must escape anything that came from a user before passing
// it; the title is escaped here.
Response page(const PageText& text, int status, const std::string& title, const std::string& body) {
  Response response;
  response.status = status;
  response.set_header("Content-Security-Policy", content_security_policy());
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("Cache-Control", "no-store");
  response.set_header("Content-Language", text.lang);
  response.set_header("Vary", "Accept-Language");
  response.content_type = "text/html; charset=utf-8";
  response.body = std::string("<!DOCTYPE html>\n<html lang=\"") + text.lang +
                  "\"><head><meta charset=\"utf-8\">"
                  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                  "<title>" + escape_html(title) + "</title><style>" + kStyle + "</style></head><body>" + body +
                  "\n<p class=\"small\"><a href=\"/\">" + text.service_name + "</a></p></body></html>\n";
  return response;
}

// The form submits a GET to "/" with a code parameter, which handle_home turns into a redirect to
// the share link.
std::string receive_form(const PageText& text) {
  return std::string("<form method=\"get\" action=\"/\"><label>") + text.code_label +
         " <input name=\"code\" required maxlength=\"256\" autocomplete=\"off\"></label> <button type=\"submit\">" +
         text.open_button + "</button></form>";
}

Response not_found_page(const PageText& text) {
  return page(text, 404, text.not_found_title,
              std::string("<h1>") + text.not_found_heading + "</h1><p>" + text.not_found_text + "</p>" +
                  receive_form(text));
}

// The answer for a lookup that found nothing to show; nullopt when it found the share.
std::optional<Response> lookup_failure_page(const PageText& text, const Lookup& lookup) {
  switch (lookup.outcome) {
    case Lookup::Outcome::found: return std::nullopt;
    case Lookup::Outcome::not_found: return not_found_page(text);
    case Lookup::Outcome::bad_code:
      return page(text, 400, text.bad_code_title,
                  std::string("<h1>") + text.bad_code_heading + "</h1><p>" + escape_html(lookup.error) + "</p>");
    // The same seconds value goes into the text and the Retry-After header, so the two agree.
    case Lookup::Outcome::limited: {
      std::string seconds = std::to_string(lookup.retry_after);
      Response response = page(text, 429, text.limited_title,
                               std::string("<h1>") + text.limited_title + "</h1><p>" + text.limited_text_before +
                                   seconds + text.limited_text_after + "</p>");
      response.set_header("Retry-After", seconds);
      return response;
    }
  }
  // Reached only if outcome holds a value outside the four handled cases.
  return std::nullopt;
}

Response share_page(const PageText& text, const std::string& code, const Share& share) {
  // Percent-encoding the code keeps a '/' or '?' inside it from being read as part of the path or
  // as a query.
  std::string link_base = "/" + percent_encode_component(code) + "/files/";
  std::string body = std::string("<h1>") + text.share_heading + escape_html(code) + "</h1>";
  if (!share.texts.empty()) {
    body += std::string("<h2>") + text.texts_heading + "</h2>";
    for (const auto& item : share.texts) body += "<pre>" + escape_html(item) + "</pre>";
  }
  if (!share.files.empty()) {
    body += std::string("<h2>") + text.files_heading + "</h2><ul>";
    for (std::size_t i = 0; i < share.files.size(); ++i) {
      const StoredFile& file = share.files[i];
      // The link's index is the file's position in share.files, which is how handle_download finds
      // it again.
      body += "<li><a href=\"" + link_base + std::to_string(i) + "\" download>" +
              escape_html(file.filename.empty() ? text.no_name : file.filename) + "</a> <span class=\"small\">" +
              human_size(file.size) + "</span></li>";
    }
    body += "</ul>";
  }
  if (share.texts.empty() && share.files.empty()) body += std::string("<p>") + text.empty_share + "</p>";
  body += std::string("<p class=\"small\">") + text.available_until + escape_html(iso8601_local(share.expires_at)) +
          text.available_until_after + "</p>";
  return page(text, 200, text.share_title, body);
}

// ASCII stand-in for the plain filename parameter; filename* carries the real name.
std::string ascii_filename(const std::string& name) {
  std::string out;
  // Bytes outside printable ASCII, a quote, a backslash and '/' each become '_'. A UTF-8 "ü.txt"
  // (two bytes for ü) gives "__.txt"; the exact name travels in filename*.
  for (unsigned char c : name) out += (c < 0x20 || c >= 0x7F || c == '"' || c == '\\' || c == '/') ? '_' : static_cast<char>(c);
  // An empty name gives "download"; a non-empty name cannot come out empty, since each byte maps
  // to one character.
  return out.empty() ? "download" : out;
}

class StoredFileSource : public BodySource {
 public:
  StoredFileSource(Store& store, StoredFile file) : store_(store), file_(std::move(file)) {}
  // Returns true with an empty piece once all bytes are sent. A read that fails or returns nothing
  // before size is reached returns false, so the loop cannot spin on a short file.
  bool next(std::string& piece) override {
    if (offset_ >= file_.size) {
      piece.clear();
      return true;
    }
    if (!store_.read_file(file_.id, offset_, kDownloadChunk, piece) || piece.empty()) return false;
    offset_ += piece.size();
    return true;
  }

 private:
  Store& store_;
  StoredFile file_;
  std::uint64_t offset_ = 0;
};

Response download(Store& store, const StoredFile& file) {
  Response response;
  response.set_header("Content-Disposition", "attachment; filename=\"" + ascii_filename(file.filename) +
                                                 "\"; filename*=UTF-8''" + rfc5987_encode(file.filename));
  // The sandbox directive and default-src 'none' keep any content from running or loading if the
  // bytes are shown inline rather than saved.
  response.set_header("Content-Security-Policy", "sandbox; default-src 'none'");
  response.set_header("Cache-Control", "no-store");
  response.set_header("Referrer-Policy", "no-referrer");
  response.content_type = "application/octet-stream";
  // Bytes already held in memory are sent as the body. Otherwise the length is declared up front
  // and the store is read lazily as the response is sent.
  if (file.content) {
    response.body = *file.content;
    return response;
  }
  response.stream_length = file.size;
  response.stream = std::make_unique<StoredFileSource>(store, file);
  return response;
}

// The code a share link names: written without percent-encoding, so a "?"
// in the code arrives as the start of a query; put it back.
std::string code_from_share_link(const Request& request) {
  // Drops the leading '/': "/abc" gives "abc".
  std::string code = request.path.substr(request.path.empty() ? 0 : 1);
  // Link "/ab?c%20d" arrives as path "/ab" and query "c%20d", which rebuilds "ab?c d". '+' stays
  // '+' here, unlike in a form query.
  if (request.has_query) code += "?" + percent_decode(request.query, false);
  return code;
}

}  // namespace

// Only exact matches count; "/robots.txt/x" or a query-less variant with different case is not an
// asset.
bool is_page_asset(std::string_view path) {
  for (std::string_view asset : {"/favicon.ico", "/robots.txt", "/apple-touch-icon.png",
                                 "/apple-touch-icon-precomposed.png", "/site.webmanifest"}) {
    if (path == asset) return true;
  }
  return false;
}

// "/abc/files/12" gives files = 4, code "abc" and index "12". rfind takes the last "/files/", so
// the code may itself contain one. files < 2 rejects a path with an empty code, such as "/files/3"
// or "//files/3".
std::optional<DownloadPath> parse_download_path(std::string_view path) {
  auto files = path.rfind("/files/");
  if (files == std::string_view::npos || files < 2) return std::nullopt;
  std::string_view index = path.substr(files + 7);
  if (index.empty() || index.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return DownloadPath{path.substr(1, files - 1), index};
}

Response handle_home(ServiceContext& context, const Request& request) {
  const PageText& text = text_for(request);
  if (request.has_param("code")) {
    auto check = normalize_code(request.param("code"));
    if (check.code) {
      Response response;
      response.status = 303;
      // 303 makes the browser fetch the share link with GET. The redirect uses the normalized
      // code; an invalid code falls through to the home page.
      response.set_header("Location", "/" + percent_encode_component(*check.code));
      return response;
    }
  }
  // A lifetime under one minute rounds to 0 and shows the short_time text instead of "0 minutes".
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(context.options.ttl).count();
  std::string lifetime = minutes > 0 ? std::to_string(minutes) + text.minutes : std::string(text.short_time);
  return page(text, 200, text.service_name,
              std::string("<h1>") + text.service_name + "</h1><p>" + text.home_intro_before_minutes + lifetime +
                  text.home_intro_after + "</p>" + receive_form(text) + "<p class=\"small\">" + text.links_look_like +
                  escape_html(context.options.base_url()) + "/&lt;" + text.code_placeholder + "&gt;</p>");
}

Response handle_share_link(ServiceContext& context, const Request& request) {
  const PageText& text = text_for(request);
  // Passes no Counting argument, unlike handle_page_asset, so it keeps whatever counting
  // lookup_share does by default.
  auto lookup = lookup_share(context, request, {code_from_share_link(request)});
  if (auto failure = lookup_failure_page(text, lookup)) return std::move(*failure);
  return share_page(text, lookup.code, *lookup.share);
}

Response handle_page_asset(ServiceContext& context, const Request& request) {
  const PageText& text = text_for(request);
  // Counting::none keeps a browser's automatic fetch of a missing asset from counting against the
  // client's guessing limit.
  auto lookup = lookup_share(context, request, {code_from_share_link(request)}, Counting::none);
  if (auto failure = lookup_failure_page(text, lookup)) return std::move(*failure);
  return share_page(text, lookup.code, *lookup.share);
}

Response handle_download(ServiceContext& context, const Request& request) {
  const PageText& text = text_for(request);
  auto path = parse_download_path(request.path);
  // Perhaps instead a code that itself ends in "/files/<n>": one lookup tries both.
  std::string whole = code_from_share_link(request);
  // The first candidate is the code before "/files/", the second the whole path. matched == 1
  // means the whole path named a share, so that share's page is shown instead of a file.
  auto lookup = lookup_share(context, request, {path->code, whole});
  if (auto failure = lookup_failure_page(text, lookup)) return std::move(*failure);
  if (lookup.matched == 1) return share_page(text, lookup.code, *lookup.share);
  const auto& files = lookup.share->files;
  // More than 9 digits maps to SIZE_MAX, which is always out of range. At most 9 digits
  // (999999999) fits in stoul, so it cannot throw.
  std::size_t index = path->index.size() > 9 ? SIZE_MAX : std::stoul(std::string(path->index));
  if (index >= files.size()) {
    std::int64_t retry_after = 0;
    // A missing file index counts as a failed lookup, like a wrong code, so file numbers cannot be
    // probed without limit.
    if (!record_failed_lookup(context, request, &retry_after)) {
      Lookup limited;
      limited.outcome = Lookup::Outcome::limited;
      limited.retry_after = retry_after;
      // The limited outcome always yields a page, so the dereference has a value.
      return std::move(*lookup_failure_page(text, limited));
    }
    return not_found_page(text);
  }
  return download(context.store, files[index]);
}

}  // namespace lumvane
