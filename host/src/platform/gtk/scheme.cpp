#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "gtk_app.h"
#include "origin.h"

namespace lumvane::gtk {
namespace {

// WebKit hands a scheme's answer to the page 8 KiB per step, and one long
// answer slows down as it goes: 100 MiB took 6-8 s, 10^9 bytes had not arrived
// after minutes. A larger file goes in parts of this size, one request each,
// each read in one go (a memory stream also spares a thread hop per step).
constexpr std::uint64_t kPartBytes = 8 << 20;

void finish(WebKitURISchemeRequest* request, int status, const char* content_type, GInputStream* stream, gint64 length,
            SoupMessageHeaders* headers = nullptr) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  if (headers) webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_with_text(WebKitURISchemeRequest* request, int status, const char* content_type, std::string body) {
  auto* heap = new std::string(std::move(body));
  GInputStream* stream = g_memory_input_stream_new_from_data(heap->data(), static_cast<gssize>(heap->size()), nullptr);
  // The string lives as long as the stream: freed with it.
  g_object_set_data_full(G_OBJECT(stream), "lumvane-body", heap,
                         [](gpointer data) { delete static_cast<std::string*>(data); });
  finish(request, status, content_type, stream, static_cast<gint64>(heap->size()));
}

// Reads up to length bytes from where the file stands, fewer only at its end;
// null on a read error.
GBytes* read_part(int fd, std::uint64_t length) {
  auto* buffer = static_cast<char*>(g_malloc(length > 0 ? length : 1));
  std::uint64_t got = 0;
  while (got < length) {
    const ssize_t n = ::read(fd, buffer + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      g_free(buffer);
      return nullptr;
    }
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  return g_bytes_new_take(buffer, got);
}

// A file read_file offered: the next part of it, read from disk. The size is
// the one at opening; a file that shrinks meanwhile ends early, which the
// page sees as a failed read.
void serve_offer(WebKitURISchemeRequest* request, const App& app, std::string_view path) {
  FileOffers& offers = app.dispatcher.offers();
  auto file = offers.take(path);
  if (!file) return finish_with_text(request, 404, "text/plain", "Not Found");
  const int fd = static_cast<int>(file->handle());
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  const std::uint64_t done = at > 0 ? static_cast<std::uint64_t>(at) : 0;
  const std::uint64_t length = std::min(kPartBytes, file->size() - std::min(done, file->size()));
  GBytes* part = at < 0 ? nullptr : read_part(fd, length);
  if (!part) return finish_with_text(request, 500, "text/plain", "the file could not be read");

  SoupMessageHeaders* headers = nullptr;
  if (file->size() > kPartBytes) {
    headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, FileOffers::kSizeHeader, std::to_string(file->size()).c_str());
  }
  const gsize size = g_bytes_get_size(part);
  if (size == length && done + length < file->size()) {
    offers.offer_rest(std::string(path.substr(0, path.find_first_of("?#"))), std::move(*file));
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(part);
  g_bytes_unref(part);
  finish(request, 200, "application/octet-stream", stream, size > 0 ? static_cast<gint64>(size) : -1, headers);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& app = *static_cast<App*>(data);
  // Only the fixed host name is the application origin.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!uri || !uri_has_origin(uri, kOrigin) || !path) return finish_with_text(request, 404, "text/plain", "Not Found");

  if (std::string_view(path).starts_with(FileOffers::kPathPrefix)) return serve_offer(request, app, path);

  auto asset = app.config.assets.serve(path);
  if (!asset) return finish_with_text(request, 404, "text/plain", "Not Found");
  finish_with_text(request, 200, asset->content_type.c_str(), std::move(asset->body));
}

}  // namespace

void register_app_scheme(App& app) {
  webkit_web_context_register_uri_scheme(app.context, kScheme, serve, &app, nullptr);
  // A secure context, as location and clipboard writing need.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
}

}  // namespace lumvane::gtk
