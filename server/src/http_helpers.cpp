/*
 * Helpers on httplib types: the client address of a request, JSON and error answers through
 * nlohmann::json, and percent-encoding of a URI component.
 */
#include "service_context.h"

namespace lumvane {

std::string ServiceContext::client_address(const httplib::Request& request) const {
  if (options.trust_forwarded_for && request.has_header("X-Forwarded-For")) {
    // The proxy appends the address it saw: the last entry is the one to trust.
    std::string forwarded = request.get_header_value("X-Forwarded-For");
    auto comma = forwarded.rfind(',');
    std::string last = comma == std::string::npos ? forwarded : forwarded.substr(comma + 1);
    auto first = last.find_first_not_of(" \t");
    auto end = last.find_last_not_of(" \t");
    // The trimmed last entry is returned as text; an all-blank entry falls back to remote_addr.
    if (first != std::string::npos) return last.substr(first, end - first + 1);
  }
  return request.remote_addr;
}

void send_json(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  // Compact output; invalid UTF-8 in strings is replaced with U+FFFD instead of throwing.
  response.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void send_error(httplib::Response& response, int status, const std::string& message) {
  // Every error answer has the shape {"status":"error","message":...}.
  send_json(response, status, {{"status", "error"}, {"message", message}});
}

std::string percent_encode_component(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Letters, digits and -_.!~*'() stay as they are; a space becomes "%20" and byte 0xC3 becomes
    // "%C3".
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first, then the low one, in uppercase hex.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace lumvane
