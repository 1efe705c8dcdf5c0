/*
 * Works out the address a request comes from, either the peer or the last X-Forwarded-For entry
 * behind a trusted proxy, and the key its failed lookups count under, using Boost.Asio to parse
 * and normalize addresses.
 */
#include "client_address.h"

#include <boost/asio/ip/address.hpp>

namespace lumvane {
namespace {

std::string_view trim_blanks(std::string_view text) {
  auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // Trims spaces and tabs at both ends; an all-blank text gives an empty view.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string client_address(std::string_view peer, std::string_view forwarded_for, bool trust_forwarded_for) {
  if (!trust_forwarded_for || trim_blanks(forwarded_for).empty()) return std::string(peer);
  auto comma = forwarded_for.rfind(',');
  // The last comma-separated entry, trimmed and rewritten in Asio's canonical form; an unparseable
  // one gives "unknown".
  std::string_view last = trim_blanks(comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1));
  boost::system::error_code error;
  auto address = boost::asio::ip::make_address(std::string(last), error);
  return error ? "unknown" : address.to_string();
}

std::string limiter_key(std::string_view address) {
  boost::system::error_code error;
  auto parsed = boost::asio::ip::make_address(std::string(address), error);
  // An address that does not parse is used verbatim as its own key.
  if (error) return std::string(address);
  if (parsed.is_v4()) return parsed.to_string();
  auto v6 = parsed.to_v6();
  // An IPv4-mapped IPv6 address counts under the plain IPv4 key, so both forms share one count.
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  // Clears the interface half: 2001:db8::1 and 2001:db8::2 both become "2001:db8::/64".
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace lumvane
