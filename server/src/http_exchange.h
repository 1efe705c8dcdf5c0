#pragma once
// One request as the routes see it, and the answer they give: plain data, so
// that route code never touches the network layer.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "url_text.h"

namespace lumvane {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent
  std::string path;    // percent-decoded
  std::string query;   // raw, after the first '?'
  bool has_query = false;
  QueryParams params;
  HeaderList headers;
  std::string client_address;  // the peer, or the address a trusted proxy forwarded
  std::string limiter_key;     // what failed lookups count under

  bool has_param(std::string_view name) const;
  // The first value of a query parameter; "" when absent.
  std::string param(std::string_view name) const;
  // The first field of that name (any case); "" when absent.
  std::string header(std::string_view name) const;
  // All fields of that name joined by ",", as one list.
  std::string header_list(std::string_view name) const;
};

// A long answer body, made piece by piece on the storage threads.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Replaces piece with the next bytes; empty at the end. False when the
  // content has gone meanwhile: the connection is then cut.
  virtual bool next(std::string& piece) = 0;
};

struct Response {
  int status = 200;
  HeaderList headers;  // besides Content-Type and Content-Length
  std::string content_type;
  std::string body;
  std::unique_ptr<BodySource> stream;  // replaces body when set
  std::uint64_t stream_length = 0;

  void set_header(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
  std::uint64_t length() const { return stream ? stream_length : body.size(); }
};

// How a request body ended for a route that reads one.
enum class BodyEnd { complete, too_large, stopped };

// A route that takes a body: it receives the bytes as they arrive (on the
// storage threads) and answers once they have ended.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Bytes of body accepted; a longer body ends with too_large unread.
  virtual std::uint64_t limit() const = 0;
  // False stops reading: the answer is due now.
  virtual bool on_data(std::string_view bytes) = 0;
  virtual Response finish(BodyEnd end) = 0;
};

// What a route makes of a request head: an answer, or a reader for its body.
using Handled = std::variant<Response, std::unique_ptr<BodyReader>>;

}  // namespace lumvane
