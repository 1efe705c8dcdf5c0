#pragma once
// Test helpers: the real lumvane-server binary on a free loopback port with
// a temporary data folder, a browser-like multipart builder, raw sockets.
#include <httplib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumvane::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ServerProcess {
 public:
  // extra: more flags; env: "NAME=value" entries added to the environment.
  explicit ServerProcess(const std::filesystem::path& data_dir, std::vector<std::string> extra = {},
                         std::vector<std::string> env = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  httplib::Client client() const;
  // SIGTERM, then waits; returns the exit status.
  int stop();
  // SIGKILL: the process dies wherever it is.
  void kill_hard();
  // Everything the server wrote to standard output so far.
  std::string log() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int stdout_fd_ = -1;
  std::thread reader_;
  mutable std::mutex log_mutex_;
  std::string log_;
};

// A multipart/form-data body written the way browsers write it.
class Multipart {
 public:
  Multipart& field(const std::string& name, const std::string& value);
  // filename as the browser would put it on the wire ('"' as %22).
  Multipart& file(const std::string& name, const std::string& filename, const std::string& content);
  std::string body() const { return body_ + "--" + boundary_ + "--\r\n"; }
  std::string content_type() const { return "multipart/form-data; boundary=" + boundary_; }

 private:
  std::string boundary_ = "----LumvaneTestBoundary7MA4YWxkTrZu0gW";
  std::string body_;
};

// encodeURIComponent.
std::string uri_component(const std::string& text);
// Sends bytes on a new connection and returns the answer (nothing when
// close_after_send: the connection is dropped at once).
std::string raw_exchange(int port, const std::string& bytes, bool close_after_send = false);
// A connected loopback socket (closed by the caller; throws), with a receive
// timeout; receive_buffer: SO_RCVBUF if positive.
int connect_loopback(int port, int timeout_seconds = 10, int receive_buffer = 0);
// Reads until the answer's head and Content-Length bytes have come, or the peer closes.
std::string read_answer(int fd);
// The status of a raw HTTP/1.1 answer; 0 when there is none.
int status_of(const std::string& reply);
std::string base64_decode(const std::string& text);

}  // namespace lumvane::test
