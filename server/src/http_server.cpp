#include "http_server.h"

#include <array>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/range/iterator_range.hpp>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "json_answer.h"

namespace lumvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
// Each connection lives on one event loop run by one thread, so its
// handlers never run at once and need no strand.
using Loop = asio::io_context;
using Socket = tcp::socket::rebind_executor<Loop::executor_type>::other;
using Stream = beast::basic_stream<tcp, Loop::executor_type>;

constexpr std::size_t kBodyChunk = 256 * 1024;
constexpr std::size_t kSmallBody = 16 * 1024;
constexpr std::size_t kSocketRead = 64 * 1024;
// Answers up to this size are made whole on the pool and written at once.
constexpr std::uint64_t kWholeAnswerLimit = 256 * 1024;
// After an answer given before its request body was read, the rest is read
// and dropped for a while, so that the client sees the answer instead of a reset.
constexpr std::chrono::seconds kLingerTime{10};

bool is_http_error(const beast::error_code& error) {
  return error.category() == beast::http::make_error_code(http::error::bad_method).category();
}

// A source that throws has lost its content: the answer is cut short.
bool next_piece(BodySource& source, std::string& piece) {
  try {
    return source.next(piece);
  } catch (const std::exception& error) {
    std::cerr << "lumvane-server: answer failed: " << error.what() << std::endl;
    return false;
  }
}

// Makes a small streamed answer whole, on the pool, so that it is written at once.
void make_whole(Response& response) {
  if (!response.stream || response.stream_length > kWholeAnswerLimit) return;
  std::string piece;
  response.body.clear();
  while (next_piece(*response.stream, piece) && !piece.empty()) response.body += piece;
  bool intact = piece.empty() && response.body.size() == response.stream_length;
  response.stream.reset();
  if (!intact) response = error_response(500, "internal error");
}

Handled made_whole(Handled handled) {
  if (auto* response = std::get_if<Response>(&handled)) make_whole(*response);
  return handled;
}

}  // namespace

Response HttpApplication::failed(const std::exception& error) {
  std::cerr << "lumvane-server: request failed: " << error.what() << std::endl;
  return error_response(500, "internal error");
}

class HttpServer::Connections {
 public:
  Connections(std::size_t max_total, std::size_t max_per_address)
      : max_total_(max_total), max_per_address_(max_per_address) {}

  bool admit(const std::string& address) {
    std::lock_guard lock(mutex_);
    if (total_ >= max_total_) return false;
    auto found = per_address_.find(address);
    if (max_per_address_ > 0 && found != per_address_.end() && found->second >= max_per_address_) return false;
    ++total_;
    ++per_address_[address];
    return true;
  }

  void leave(const std::string& address) {
    std::lock_guard lock(mutex_);
    --total_;
    if (--per_address_[address] == 0) per_address_.erase(address);
  }

 private:
  std::size_t max_total_, max_per_address_;
  std::mutex mutex_;
  std::size_t total_ = 0;
  std::unordered_map<std::string, std::size_t> per_address_;
};

namespace {

// One connection: reads requests one after another, hands their work to the
// pool and writes the answers, each step under a deadline.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Socket socket, std::string peer, const HttpLimits& limits, HttpApplication& application,
          asio::thread_pool& pool, std::shared_ptr<HttpServer::Connections> connections)
      : stream_(std::move(socket)),
        peer_(std::move(peer)),
        limits_(limits),
        application_(application),
        pool_(pool),
        connections_(std::move(connections)) {}
  ~Session() { connections_->leave(peer_); }

  void start() { read_head(); }

 private:
  // Runs work on the pool, then then_do with its result back on this connection.
  template <typename Work, typename Then>
  void on_pool(Work work, Then then_do) {
    asio::post(pool_, [self = shared_from_this(), work = std::move(work), then_do = std::move(then_do)]() mutable {
      auto result = work();
      asio::post(self->stream_.get_executor(),
                 [self, result = std::move(result), then_do = std::move(then_do)]() mutable {
                   then_do(std::move(result));
                 });
    });
  }

  // Runs work on the pool and then_do right after on the same thread. Only
  // for steps after which nothing else of this connection is in flight, so
  // that a short answer goes out without a trip back to an I/O thread: each
  // trip costs a thread wake-up, about as much as the rest of a small request.
  template <typename Work, typename Then>
  void on_pool_then_stay(Work work, Then then_do) {
    asio::post(pool_, [work = std::move(work), then_do = std::move(then_do)]() mutable { then_do(work()); });
  }

  // After on_pool_then_stay: a whole answer is written where the work ran; a
  // streamed one goes back to the connection's executor, since its pieces
  // are made on the pool while it is written.
  void respond_from_pool(Response response, bool body_unread) {
    if (!response.stream || request_.method == "HEAD") return respond(std::move(response), body_unread);
    asio::post(stream_.get_executor(),
               [self = shared_from_this(), response = std::move(response), body_unread]() mutable {
                 self->respond(std::move(response), body_unread);
               });
  }

  Clock::time_point rate_deadline(std::uint64_t bytes) const {
    return phase_start_ + limits_.header_timeout + std::chrono::seconds(bytes / limits_.min_bytes_per_second);
  }

  void read_head() {
    parser_.emplace();
    parser_->header_limit(limits_.max_header_bytes);
    // Each route sets its own once it is known (boost::none would refuse every length here).
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    request_ = Request{};
    body_bytes_ = 0;
    chunk_fill_ = 0;
    prefetch_ = false;
    if (served_ > 0 && buffer_.size() == 0) {
      // Idle keep-alive: the next request must begin soon.
      stream_.expires_after(limits_.idle_timeout);
      stream_.async_read_some(buffer_.prepare(8192), [self = shared_from_this()](beast::error_code error, std::size_t n) {
        if (error) return self->close();
        self->buffer_.commit(n);
        self->read_rest_of_head();
      });
      return;
    }
    read_rest_of_head();
  }

  void read_rest_of_head() {
    stream_.expires_after(limits_.header_timeout);
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      self->on_head(error);
    });
  }

  void on_head(beast::error_code error) {
    if (error == http::error::header_limit) return refuse(431, "request head too large");
    if (error) {
      // A malformed head is answered; a closed, cut-off or timed-out one is not.
      if (is_http_error(error) && error != http::error::partial_message && error != http::error::end_of_stream) {
        return refuse(400, "malformed request");
      }
      return close();
    }
    auto& head = parser_->get();
    request_.method = std::string(head.method_string());
    request_.target = std::string(head.target());
    auto split = split_target(request_.target);
    request_.path = std::move(split.path);
    request_.query = std::string(split.query);
    request_.has_query = split.has_query;
    request_.params = parse_query(request_.query);
    for (const auto& field : head) request_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    application_.identify(request_, peer_);
    keep_alive_ = head.keep_alive();

    if (request_.headers.size() > limits_.max_header_fields) return refuse(431, "too many header fields");
    // Compressed bodies are refused before they are read: inflating them
    // would let a small request take much memory and time.
    for (auto field : {http::field::content_encoding, http::field::transfer_encoding}) {
      for (const auto& found : boost::make_iterator_range(head.equal_range(field))) {
        auto value = found.value();
        bool plain = field == http::field::content_encoding ? beast::iequals(value, "identity")
                                                            : beast::iequals(value, "chunked");
        if (!plain) return refuse(415, "compressed or encoded request bodies are not accepted");
      }
    }
    // A small body is read before the route runs, so that the route and its
    // body take one trip to the pool.
    auto declared = parser_->content_length();
    if (!parser_->is_done() && declared && *declared <= kSmallBody &&
        !beast::iequals(head[http::field::expect], "100-continue")) {
      prefetch_ = true;
      phase_start_ = Clock::now();
      body_chunk_.resize(kSmallBody);
      return read_body();
    }
    on_pool_then_stay([self = shared_from_this()] { return made_whole(self->application_.handle(self->request_)); },
                      [self = shared_from_this()](Handled handled) {
                        if (auto* response = std::get_if<Response>(&handled)) {
                          return self->respond_from_pool(std::move(*response), !self->parser_->is_done());
                        }
                        auto reader = std::move(std::get<std::unique_ptr<BodyReader>>(handled));
                        asio::post(self->stream_.get_executor(), [self, reader = std::move(reader)]() mutable {
                          self->read_body_into(std::move(reader));
                        });
                      });
  }

  // The route and its whole small body in one go.
  void handle_with_body() {
    prefetch_ = false;
    on_pool_then_stay(
        [self = shared_from_this()] {
          Handled handled = self->application_.handle(self->request_);
          if (auto* reader = std::get_if<std::unique_ptr<BodyReader>>(&handled)) {
            std::string_view body(self->body_chunk_.data(), self->chunk_fill_);
            BodyEnd end = BodyEnd::complete;
            try {
              if (body.size() > (*reader)->limit()) end = BodyEnd::too_large;
              else if (!body.empty() && !(*reader)->on_data(body)) end = BodyEnd::stopped;
              Response response = (*reader)->finish(end);
              make_whole(response);
              return response;
            } catch (const std::exception& error) {
              return self->application_.failed(error);
            }
          }
          Response response = std::move(std::get<Response>(handled));
          make_whole(response);
          return response;
        },
        [self = shared_from_this()](Response response) {
          self->chunk_fill_ = 0;
          self->respond_from_pool(std::move(response), false);
        });
  }

  void refuse(int status, const std::string& message) {
    if (request_.client_address.empty()) application_.identify(request_, peer_);
    keep_alive_ = false;
    respond(error_response(status, message), /*body_unread=*/true);
  }

  // The route takes a body: it is read into reader, under reader's limit.
  void read_body_into(std::unique_ptr<BodyReader> reader) {
    reader_ = std::move(reader);
    auto declared = parser_->content_length();
    if (declared && *declared > reader_->limit()) return end_body(BodyEnd::too_large);
    parser_->body_limit(reader_->limit());
    phase_start_ = Clock::now();
    body_chunk_.resize(kBodyChunk);
    // Beast reads no more than the buffer's free capacity at a time: without
    // room, a large body would come a few hundred bytes per system call.
    buffer_.reserve(kSocketRead);
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_at(rate_deadline(0));
      asio::async_write(stream_, asio::buffer(kContinue, sizeof kContinue - 1),
                        [self = shared_from_this()](beast::error_code error, std::size_t) {
                          if (error) return self->drop();
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    if (parser_->is_done()) return prefetch_ ? handle_with_body() : end_body(BodyEnd::complete);
    auto& body = parser_->get().body();
    body.data = body_chunk_.data() + chunk_fill_;
    body.size = body_chunk_.size() - chunk_fill_;
    stream_.expires_at(rate_deadline(body_bytes_));
    http::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      self->on_body(error);
    });
  }

  void on_body(beast::error_code error) {
    if (error == http::error::need_buffer) error = {};
    if (error == http::error::body_limit) return end_body(BodyEnd::too_large);
    if (error) {
      if (is_http_error(error) && error != http::error::partial_message) {
        reader_.reset();
        return refuse(400, "malformed request body");
      }
      return drop();
    }
    std::size_t got = body_chunk_.size() - chunk_fill_ - parser_->get().body().size;
    body_bytes_ += got;
    chunk_fill_ += got;
    if (prefetch_) return parser_->is_done() ? handle_with_body() : read_body();
    // The pool gets the body in large pieces, as far as it has come: each
    // hand-over costs two thread switches.
    beast::error_code ignored;
    bool more_waiting = stream_.socket().available(ignored) > 0 || buffer_.size() > 0;
    if (chunk_fill_ < body_chunk_.size() && !parser_->is_done() && more_waiting) return read_body();
    std::size_t filled = std::exchange(chunk_fill_, 0);
    on_pool(
        [self = shared_from_this(), filled] {
          try {
            return self->reader_->on_data(std::string_view(self->body_chunk_.data(), filled));
          } catch (const std::exception& error) {
            std::cerr << "lumvane-server: reading a request failed: " << error.what() << std::endl;
            return false;
          }
        },
            [self = shared_from_this()](bool more) {
              if (more) self->read_body();
              else self->end_body(BodyEnd::stopped);
            });
  }

  void end_body(BodyEnd end) {
    on_pool_then_stay(
        [self = shared_from_this(), end] {
          try {
            Response response = self->reader_->finish(end);
            make_whole(response);
            return response;
          } catch (const std::exception& error) {
            return self->application_.failed(error);
          }
        },
            [self = shared_from_this(), end](Response response) {
              self->reader_.reset();
              self->respond_from_pool(std::move(response), end != BodyEnd::complete);
            });
  }

  // A reader's connection is gone or too slow: whatever it held is let go.
  void drop() {
    if (reader_) {
      on_pool([self = shared_from_this()] { self->reader_.reset(); return 0; }, [self = shared_from_this()](int) { self->close(); });
      return;
    }
    close();
  }

  template <typename Message>
  void fill_head(Message& message, const Response& response, bool body_unread) {
    message.result(static_cast<unsigned>(response.status));
    message.version(11);
    for (const auto& [name, value] : response.headers) message.insert(name, value);
    if (!response.content_type.empty()) message.set(http::field::content_type, response.content_type);
    message.content_length(response.length());
    message.keep_alive(keep_alive_ && !body_unread);
  }

  void respond(Response response, bool body_unread) {
    application_.finish(request_, response);
    if (body_unread) keep_alive_ = false;
    answer_length_ = response.length();
    // Logged as the answer goes out, not once it has: a stop may come after
    // the client has its answer but before the write's completion runs.
    application_.log(request_, response.status, answer_length_);
    phase_start_ = Clock::now();
    bool head_only = request_.method == "HEAD";
    if (!response.stream || head_only) return write_whole(std::move(response), body_unread, head_only);

    streamed_.emplace();
    fill_head(*streamed_, response, body_unread);
    stream_answer_ = std::move(response.stream);
    serializer_.emplace(*streamed_);
    sent_ = 0;
    stream_.expires_at(rate_deadline(0));
    writing_ = true;
    read_ahead(body_unread);
    http::async_write_header(stream_, *serializer_, [self = shared_from_this(), body_unread](beast::error_code error, std::size_t) {
      self->writing_ = false;
      if (error) return self->close();
      self->write_next(body_unread);
    });
  }

  // The head is written as text here, the same bytes Beast's serializer
  // gives but without its per-field allocations: most answers are small.
  void write_whole(Response response, bool body_unread, bool head_only) {
    auto status = static_cast<http::status>(response.status);
    head_.clear();
    head_.append("HTTP/1.1 ").append(std::to_string(response.status)).append(" ");
    head_.append(http::obsolete_reason(status)).append("\r\n");
    for (const auto& [name, value] : response.headers) {
      // Like Beast's set(): the fields below replace any of the same name.
      if (beast::iequals(name, "Content-Length") ||
          (!response.content_type.empty() && beast::iequals(name, "Content-Type"))) {
        continue;
      }
      head_.append(name).append(": ").append(value).append("\r\n");
    }
    if (!response.content_type.empty()) head_.append("Content-Type: ").append(response.content_type).append("\r\n");
    head_.append("Content-Length: ").append(std::to_string(response.length())).append("\r\n");
    if (!keep_alive_ || body_unread) head_.append("Connection: close\r\n");
    head_.append("\r\n");
    whole_body_.clear();
    if (!head_only && !response.stream) whole_body_ = std::move(response.body);
    // Most answers fit the socket's buffer and go out in this one call (the
    // socket never blocks); the rest, if any, is written as the peer reads.
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head_), asio::buffer(whole_body_)};
    beast::error_code error;
    std::size_t written = stream_.socket().write_some(buffers, error);
    if (error && error != asio::error::would_block) return close();
    if (written == head_.size() + whole_body_.size()) return after_answer(body_unread);
    if (written < head_.size()) {
      buffers[0] += written;
    } else {
      buffers[0] = {};
      buffers[1] += written - head_.size();
    }
    stream_.expires_at(rate_deadline(answer_length_));
    asio::async_write(stream_, buffers, [self = shared_from_this(), body_unread](beast::error_code error, std::size_t) {
      if (error) return self->close();
      self->after_answer(body_unread);
    });
  }

  // A streamed answer's pieces are made on the pool one ahead of the
  // socket: the next is read while the last is written.
  void read_ahead(bool body_unread) {
    reading_ = true;
    on_pool([self = shared_from_this()] { return next_piece(*self->stream_answer_, self->ahead_); },
            [self = shared_from_this(), body_unread](bool ok) {
              self->reading_ = false;
              self->ahead_ok_ = ok;
              self->write_next(body_unread);
            });
  }

  // Writes the piece read ahead once the last write and that read are done.
  void write_next(bool body_unread) {
    if (reading_ || writing_ || !stream_.socket().is_open()) return;
    // A source that fails or overruns its length cuts the answer short.
    if (!ahead_ok_ || sent_ + ahead_.size() > answer_length_) return close();
    std::swap(piece_, ahead_);
    auto& body = streamed_->body();
    bool last = piece_.empty();
    body.data = last ? nullptr : piece_.data();
    body.size = piece_.size();
    body.more = !last;
    stream_.expires_at(rate_deadline(sent_ + piece_.size()));
    writing_ = true;
    if (!last) read_ahead(body_unread);
    http::async_write(stream_, *serializer_, [self = shared_from_this(), body_unread, last](beast::error_code error, std::size_t) {
      self->writing_ = false;
      if (error == http::error::need_buffer) error = {};
      if (error) return self->close();
      self->sent_ += self->piece_.size();
      if (!last) return self->write_next(body_unread);
      if (self->sent_ != self->answer_length_) return self->close();
      self->serializer_.reset();
      self->streamed_.reset();
      self->stream_answer_.reset();
      self->after_answer(body_unread);
    });
  }

  void after_answer(bool body_unread) {
    ++served_;
    if (body_unread) return linger();
    if (keep_alive_) return read_head();
    beast::error_code ignored;
    stream_.socket().shutdown(Socket::shutdown_send, ignored);
    close();
  }

  void linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(Socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTime);
    body_chunk_.resize(kBodyChunk);
    read_and_drop();
  }

  void read_and_drop() {
    stream_.async_read_some(asio::buffer(body_chunk_), [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) return self->close();
      self->read_and_drop();
    });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(Socket::shutdown_both, ignored);
    stream_.close();
  }

  Stream stream_;
  std::string peer_;
  const HttpLimits& limits_;
  HttpApplication& application_;
  asio::thread_pool& pool_;
  std::shared_ptr<HttpServer::Connections> connections_;

  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  Request request_;
  bool keep_alive_ = false;
  std::size_t served_ = 0;
  Clock::time_point phase_start_;

  std::unique_ptr<BodyReader> reader_;
  std::vector<char> body_chunk_;
  std::size_t chunk_fill_ = 0;  // bytes in body_chunk_ not yet handed over
  bool prefetch_ = false;       // reading a small body whole before the route runs
  std::uint64_t body_bytes_ = 0;

  std::uint64_t answer_length_ = 0;
  std::string head_, whole_body_;
  std::optional<http::response<http::buffer_body>> streamed_;
  std::optional<http::response_serializer<http::buffer_body>> serializer_;
  std::unique_ptr<BodySource> stream_answer_;
  std::string piece_;  // being written
  std::string ahead_;  // being read, or read and waiting
  bool ahead_ok_ = false;
  bool reading_ = false, writing_ = false;
  std::uint64_t sent_ = 0;
};

}  // namespace

HttpServer::HttpServer(HttpLimits limits, HttpApplication& application)
    : limits_(limits),
      application_(application),
      pool_(limits.pool_threads),
      connections_(std::make_shared<Connections>(limits.max_connections, limits.max_connections_per_address)) {
  for (std::size_t i = 0; i < std::max<std::size_t>(1, limits.io_threads); ++i) {
    loops_.push_back(std::make_unique<Loop>(1));
  }
  acceptor_.emplace(*loops_.front());
}

HttpServer::~HttpServer() {
  stop();
  pool_.join();
}

int HttpServer::bind(const std::string& host, int port) {
  tcp::endpoint endpoint(asio::ip::make_address(host), static_cast<unsigned short>(port));
  acceptor_->open(endpoint.protocol());
  acceptor_->set_option(asio::socket_base::reuse_address(true));
  acceptor_->bind(endpoint);
  acceptor_->listen(asio::socket_base::max_listen_connections);
  return acceptor_->local_endpoint().port();
}

void HttpServer::accept() {
  // Connections are dealt to the loops in turn.
  Loop& loop = *loops_[next_loop_++ % loops_.size()];
  acceptor_->async_accept(loop.get_executor(), [this](beast::error_code error, Socket socket) {
    if (error == asio::error::operation_aborted || !acceptor_->is_open()) return;
    if (error) {
      // Out of descriptors, most likely: try again shortly instead of spinning.
      auto timer = std::make_shared<asio::steady_timer>(*loops_.front(), std::chrono::milliseconds(100));
      timer->async_wait([this, timer](beast::error_code) { accept(); });
      return;
    }
    beast::error_code ignored;
    auto peer = socket.remote_endpoint(ignored).address();
    if (peer.is_v6() && peer.to_v6().is_v4_mapped()) peer = asio::ip::make_address_v4(asio::ip::v4_mapped, peer.to_v6());
    std::string address = peer.to_string();
    if (connections_->admit(address)) {
      socket.set_option(tcp::no_delay(true), ignored);
      socket.non_blocking(true, ignored);  // for the direct writes of short answers
      std::make_shared<Session>(std::move(socket), address, limits_, application_, pool_, connections_)->start();
    } else {
      socket.close(ignored);
    }
    accept();
  });
}

void HttpServer::run() {
  std::vector<asio::executor_work_guard<Loop::executor_type>> guards;
  for (auto& loop : loops_) guards.push_back(asio::make_work_guard(*loop));
  asio::post(*loops_.front(), [this] { accept(); });
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < loops_.size(); ++i) threads.emplace_back([this, i] { loops_[i]->run(); });
  loops_.front()->run();
  for (auto& thread : threads) thread.join();
}

void HttpServer::stop() {
  asio::post(*loops_.front(), [this] {
    beast::error_code ignored;
    acceptor_->close(ignored);
  });
  for (auto& loop : loops_) loop->stop();
}

}  // namespace lumvane
