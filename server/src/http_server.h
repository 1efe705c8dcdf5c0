#pragma once
// The HTTP/1.1 engine: Boost.Beast over Boost.Asio, one event loop per I/O
// thread, with route work and storage on a small pool so that a slow disk never
// stalls the event loop. Every connection has deadlines (the whole head
// within 10 s, bodies and answers no slower than a minimum rate, idle
// keep-alive closed after a few seconds), and open connections are capped in
// all and per client address.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http_exchange.h"

namespace lumvane {

// What the engine serves. handle runs on the pool, identify on an I/O
// thread, finish and log on either: they must be safe to call at once.
class HttpApplication {
 public:
  virtual ~HttpApplication() = default;
  // Fills in the client address and limiter key of a request from its peer.
  virtual void identify(Request& request, const std::string& peer_address) = 0;
  virtual Handled handle(const Request& request) = 0;
  // Last touches on every answer (also the engine's own refusals).
  virtual void finish(const Request& request, Response& response) = 0;
  // Called once the answer is written or the exchange has failed.
  virtual void log(const Request& request, int status, std::uint64_t bytes) = 0;
  // The answer for a route that threw (a plain 500 unless the application
  // knows the failure better).
  virtual Response failed(const std::exception& error);
};

struct HttpLimits {
  std::size_t io_threads = 1;
  std::size_t pool_threads = 4;
  std::size_t max_connections = 4096;
  std::size_t max_connections_per_address = 64;  // 0: no per-address cap
  std::chrono::seconds header_timeout{10};
  std::chrono::seconds idle_timeout{5};
  std::uint32_t max_header_bytes = 16 * 1024;
  std::size_t max_header_fields = 100;
  std::uint64_t min_bytes_per_second = 4096;  // bodies both ways, after a grace of header_timeout
};

class HttpServer {
 public:
  HttpServer(HttpLimits limits, HttpApplication& application);
  ~HttpServer();

  // Binds and listens; returns the bound port (the chosen one for port 0).
  int bind(const std::string& host, int port);
  // Serves until stop().
  void run();
  void stop();

  class Connections;  // open connections, in all and per address

 private:
  void accept();

  HttpLimits limits_;
  HttpApplication& application_;
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;  // one per I/O thread
  std::size_t next_loop_ = 0;
  boost::asio::thread_pool pool_;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  std::shared_ptr<Connections> connections_;
};

}  // namespace lumvane
