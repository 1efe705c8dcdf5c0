#include "gtk_app.h"
#include "origin.h"

namespace lumvane::gtk {
namespace {

void finish(WebKitURISchemeRequest* request, int status, const char* content_type, std::string body) {
  auto* heap = new std::string(std::move(body));
  GInputStream* stream = g_memory_input_stream_new_from_data(heap->data(), static_cast<gssize>(heap->size()), nullptr);
  // The string lives as long as the stream: freed with it.
  g_object_set_data_full(G_OBJECT(stream), "lumvane-body", heap,
                         [](gpointer data) { delete static_cast<std::string*>(data); });
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(heap->size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& app = *static_cast<App*>(data);
  // Only the fixed host name is the application origin.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<ServedAsset> asset;
  if (uri && uri_has_origin(uri, kOrigin) && path) asset = app.config.assets.serve(path);
  if (!asset) {
    finish(request, 404, "text/plain", "Not Found");
    return;
  }
  finish(request, 200, asset->content_type.c_str(), std::move(asset->body));
}

}  // namespace

void register_app_scheme(App& app) {
  webkit_web_context_register_uri_scheme(app.context, kScheme, serve, &app, nullptr);
  // A secure context, as location and clipboard writing need.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
}

}  // namespace lumvane::gtk
