#include <gio/gunixinputstream.h>

#include "gtk_app.h"
#include "origin.h"

namespace lumvane::gtk {
namespace {

void finish(WebKitURISchemeRequest* request, int status, const char* content_type, GInputStream* stream,
            gint64 length) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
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

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& app = *static_cast<App*>(data);
  // Only the fixed host name is the application origin.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!uri || !uri_has_origin(uri, kOrigin) || !path) return finish_with_text(request, 404, "text/plain", "Not Found");

  // A file read_file offered: streamed from disk as WebKit asks for more.
  if (std::string_view(path).starts_with(FileOffers::kPathPrefix)) {
    auto file = app.dispatcher.offers().take(path);
    if (!file) return finish_with_text(request, 404, "text/plain", "Not Found");
    const auto length = static_cast<gint64>(file->size());
    GInputStream* stream = g_unix_input_stream_new(static_cast<int>(file->release()), TRUE);
    // The size is the one at opening; a file that changes meanwhile may end
    // early, which the page sees as a failed read.
    return finish(request, 200, "application/octet-stream", stream, length > 0 ? length : -1);
  }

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
