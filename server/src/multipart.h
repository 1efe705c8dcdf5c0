#pragma once
// A streaming reader of multipart/form-data bodies (RFC 7578 on RFC 2046):
// bytes go in as they arrive, split anywhere, and parts come out as their
// header and then their content in pieces; nothing is buffered beyond one
// part header and a boundary's length.
#include <optional>
#include <string>
#include <string_view>

namespace lumvane {

// The boundary of a "multipart/form-data; boundary=..." content type
// (quoted or not, 1 to 70 characters); nullopt for any other type.
std::optional<std::string> multipart_boundary(std::string_view content_type);

struct PartHeader {
  std::string name;      // of the form field
  std::string filename;  // raw, as the browser wrote it; empty when none
  bool has_filename = false;
};

class MultipartParser {
 public:
  class Handler {
   public:
    virtual ~Handler() = default;
    // Each returns false to stop reading.
    virtual bool on_part(const PartHeader& header) = 0;
    virtual bool on_data(std::string_view bytes) = 0;
  };

  MultipartParser(std::string_view boundary, Handler& handler);

  // Reads the next bytes of the body. False once the body is malformed or
  // the handler stopped; everything after that is ignored.
  bool feed(std::string_view bytes);
  // The closing boundary has been read: the form is whole.
  bool complete() const { return state_ == State::epilogue; }

 private:
  enum class State { preamble, after_delimiter, headers, content, epilogue, failed };
  bool step();
  bool fail();
  bool parse_headers(std::string_view block);
  bool emit(std::string_view bytes);

  std::string delimiter_;  // CRLF "--" boundary
  Handler& handler_;
  State state_ = State::preamble;
  std::string pending_;  // bytes not yet decided on
};

}  // namespace lumvane
