// Pages for people without the client: the home page with a receive form,
// a share's page, and its file downloads.
#include <openssl/evp.h>

#include <string>

#include "clock_text.h"
#include "counted_lookup.h"
#include "share_code.h"
#include "service_context.h"

namespace lumvane {
namespace {

constexpr const char* kStyle =
    "body{font-family:system-ui,sans-serif;max-width:44rem;margin:2rem auto;padding:0 1rem;"
    "background:#1e2230;color:#e8eaf0}a{color:#8fb4ff}"
    "pre{white-space:pre-wrap;word-break:break-word;background:#2b3042;padding:.75rem;border-radius:8px}"
    "input,button{font-size:1rem;padding:.4rem .6rem;border-radius:6px;border:1px solid #4a5270}"
    "button{background:#4a6cf7;color:#fff;border:0}.small{font-size:.85rem;color:#a8aec2}"
    "li{margin-bottom:.5rem}";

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
  static const std::string policy = "default-src 'none'; style-src 'sha256-" + sha256_base64(kStyle) +
                                    "'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
  return policy;
}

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

std::string human_size(std::uint64_t bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 3) value /= 1024, ++unit;
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

void send_page(httplib::Response& response, int status, const std::string& title, const std::string& body) {
  response.status = status;
  response.set_header("Content-Security-Policy", content_security_policy());
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("Cache-Control", "no-store");
  response.set_content("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                       "<title>" + escape_html(title) + "</title><style>" + kStyle + "</style></head><body>" + body +
                       "\n<p class=\"small\"><a href=\"/\">Lumvane share service</a></p></body></html>\n",
                       "text/html; charset=utf-8");
}

std::string receive_form() {
  return "<form method=\"get\" action=\"/\"><label>Share code <input name=\"code\" required maxlength=\"256\" "
         "autocomplete=\"off\"></label> <button type=\"submit\">Open</button></form>";
}

void send_home(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
  if (request.has_param("code")) {
    auto check = normalize_code(request.get_param_value("code"));
    if (check.code) {
      response.set_redirect("/" + percent_encode_component(*check.code), 303);
      return;
    }
  }
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(context.options.ttl).count();
  send_page(response, 200, "Lumvane share service",
            "<h1>Lumvane share service</h1><p>This service keeps texts and files under a share code for " +
                (minutes > 0 ? std::to_string(minutes) + " minutes" : std::string("a short time")) +
                ". Whoever knows the code can fetch them until then. Send with the Lumvane client; "
                "receive with the client or here.</p>" +
                receive_form() + "<p class=\"small\">Share links look like " +
                escape_html(context.options.base_url()) + "/&lt;code&gt;.</p>");
}

bool rate_limited(const CountedLookup& lookup, httplib::Response& response) {
  auto wait = lookup.refused();
  if (!wait) return false;
  response.set_header("Retry-After", std::to_string(*wait));
  send_page(response, 429, "Too many attempts",
            "<h1>Too many attempts</h1><p>Too many unknown codes were tried from your address. Try again in " +
                std::to_string(*wait) + " seconds.</p>");
  return true;
}

void send_not_found(httplib::Response& response) {
  send_page(response, 404, "No share",
            "<h1>No share under this code</h1><p>The code is wrong, or the share has expired.</p>" + receive_form());
}

// ASCII stand-in for the plain filename parameter; filename* carries the real name.
std::string ascii_filename(const std::string& name) {
  std::string out;
  for (unsigned char c : name) out += (c < 0x20 || c >= 0x7F || c == '"' || c == '\\' || c == '/') ? '_' : static_cast<char>(c);
  return out.empty() ? "download" : out;
}

void send_download(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
  std::int64_t now = now_millis();
  std::size_t index = 0;
  try {
    index = std::stoul(request.matches[2].str());
  } catch (const std::exception&) {
    index = SIZE_MAX;
  }
  std::optional<Share> share;
  {
    CountedLookup lookup(context.limiter, context.client_address(request), now);
    if (rate_limited(lookup, response)) return;
    auto check = normalize_code(request.matches[1].str());
    if (check.code) share = context.store.find(*check.code, now);
    // No share: the share page below counts the lookup instead.
    if (share && index >= share->files.size()) lookup.failed();
  }
  if (!share) {
    // Perhaps a code that itself ends in "/files/<n>".
    return serve_share_page(context, request.path.substr(1), request, response);
  }
  if (index >= share->files.size()) return send_not_found(response);
  StoredFile file = share->files[index];
  response.status = 200;
  response.set_header("Content-Disposition", "attachment; filename=\"" + ascii_filename(file.filename) +
                                                 "\"; filename*=UTF-8''" + percent_encode_component(file.filename));
  response.set_header("Content-Security-Policy", "sandbox; default-src 'none'");
  response.set_header("Cache-Control", "no-store");
  response.set_header("Referrer-Policy", "no-referrer");
  Store& store = context.store;
  auto chunk = std::make_shared<std::string>();
  response.set_content_provider(
      static_cast<std::size_t>(file.size), "application/octet-stream",
      [&store, file, chunk](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        try {  // runs after the handler, outside the server's exception handling
          if (!store.read_file(file.id, offset, 1 << 20, *chunk) || chunk->empty()) return false;
          return sink.write(chunk->data(), chunk->size());
        } catch (const std::exception&) {
          return false;
        }
      });
}

}  // namespace

std::string code_from_share_link(const httplib::Request& request) {
  // A share link is written without percent-encoding, so a "?" in the code
  // arrives as the start of a query: put it back.
  std::string code = request.path.substr(1);
  if (auto query = request.target.find('?'); query != std::string::npos) {
    code += "?" + httplib::detail::decode_url(request.target.substr(query + 1), false);
  }
  return code;
}

void serve_share_page(ServiceContext& context, const std::string& raw_code, const httplib::Request& request,
                      httplib::Response& response) {
  std::int64_t now = now_millis();
  CountedLookup lookup(context.limiter, context.client_address(request), now);
  if (rate_limited(lookup, response)) return;
  auto check = normalize_code(raw_code);
  if (!check.code) {
    return send_page(response, 400, "Bad code", "<h1>Not a share code</h1><p>" + escape_html(check.error) + "</p>");
  }
  auto share = context.store.find(*check.code, now);
  if (!share) {
    lookup.failed();
    return send_not_found(response);
  }
  std::string link_base = "/" + percent_encode_component(*check.code) + "/files/";
  std::string body = "<h1>Share " + escape_html(*check.code) + "</h1>";
  if (!share->texts.empty()) {
    body += "<h2>Texts</h2>";
    for (const auto& text : share->texts) body += "<pre>" + escape_html(text) + "</pre>";
  }
  if (!share->files.empty()) {
    body += "<h2>Files</h2><ul>";
    for (std::size_t i = 0; i < share->files.size(); ++i) {
      const StoredFile& file = share->files[i];
      body += "<li><a href=\"" + link_base + std::to_string(i) + "\" download>" +
              escape_html(file.filename.empty() ? "(no name)" : file.filename) + "</a> <span class=\"small\">" +
              human_size(file.size) + "</span></li>";
    }
    body += "</ul>";
  }
  if (share->texts.empty() && share->files.empty()) body += "<p>This share is empty.</p>";
  body += "<p class=\"small\">Available until " + escape_html(iso8601_local(share->expires_at)) + "</p>";
  send_page(response, 200, "Lumvane share", body);
}

void add_web_routes(httplib::Server& server, ServiceContext& context) {
  server.Get("/", [&context](const httplib::Request& request, httplib::Response& response) {
    send_home(context, request, response);
  });
  server.Get("/(.+)/files/([0-9]+)", [&context](const httplib::Request& request, httplib::Response& response) {
    send_download(context, request, response);
  });
  server.Get("/(.+)", [&context](const httplib::Request& request, httplib::Response& response) {
    serve_share_page(context, code_from_share_link(request), request, response);
  });
  server.Post(".*", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Allow", "GET, OPTIONS");
    send_error(response, 405, "method not allowed");
  });
}

}  // namespace lumvane
