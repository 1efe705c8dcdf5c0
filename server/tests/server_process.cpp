#include "server_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <stdexcept>

#include "url_text.h"

extern char** environ;

namespace lumvane::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumvane-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the buffer itself becomes the path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ServerProcess::ServerProcess(const std::filesystem::path& data_dir, std::vector<std::string> extra,
                             std::vector<std::string> env) {
  // LUMVANE_TEST_SERVER_BINARY runs the suite against another build, such as an older one.
  const char* binary = std::getenv("LUMVANE_TEST_SERVER_BINARY");
  // argv points into these strings, so args must outlive the posix_spawn call.
  std::vector<std::string> args = {binary && *binary ? binary : LUMVANE_SERVER_BINARY, "--listen", "127.0.0.1:0",
                                   "--data", data_dir.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  // Extra entries are added after the inherited environment.
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to the pipe's write end, and the child does not keep the read
  // end open.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end, so reads reach end of file once the child exits.
  close(pipe_fds[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  stdout_fd_ = pipe_fds[0];

  // The first line names the port; the rest is read on so the log never blocks the server.
  std::string first_line;
  char c;
  while (read(stdout_fd_, &c, 1) == 1 && c != '\n') first_line += c;
  std::smatch match;
  if (!std::regex_search(first_line, match, std::regex(R"(listening on http://127\.0\.0\.1:(\d+))"))) {
    stop();
    throw std::runtime_error("server did not start: " + first_line);
  }
  port_ = std::stoi(match[1]);
  // Runs until the pipe reaches end of file, which happens only after the server has exited.
  reader_ = std::thread([this] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(stdout_fd_, buffer, sizeof buffer)) > 0) {
      std::lock_guard lock(log_mutex_);
      log_.append(buffer, static_cast<std::size_t>(n));
    }
  });
}

ServerProcess::~ServerProcess() { stop(); }

httplib::Client ServerProcess::client() const {
  httplib::Client client("127.0.0.1", port_);
  // A reply slower than 30 s fails the call.
  client.set_read_timeout(30, 0);
  return client;
}

// The order matters: signal, then reap, then join, because the reader thread blocks until the
// process is gone. Returns the waitpid status, or -1 if the process was already stopped.
int ServerProcess::stop() {
  int status = -1;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  if (stdout_fd_ >= 0) close(stdout_fd_), stdout_fd_ = -1;
  return status;
}

void ServerProcess::kill_hard() {
  // SIGKILL gives the server no chance to shut down. stop() then reaps the process and joins the
  // reader.
  if (pid_ > 0) kill(pid_, SIGKILL);
  stop();
}

std::string ServerProcess::log() const {
  std::lock_guard lock(log_mutex_);
  return log_;
}

Multipart& Multipart::field(const std::string& name, const std::string& value) {
  body_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  return *this;
}

Multipart& Multipart::file(const std::string& name, const std::string& filename, const std::string& content) {
  std::string wire_name;
  // Each '"' becomes %22 so it cannot close the quoted filename parameter.
  for (char c : filename) wire_name += c == '"' ? std::string("%22") : std::string(1, c);
  body_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + wire_name +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
  return *this;
}

std::string uri_component(const std::string& text) { return percent_encode_component(text); }

int connect_loopback(int port, int timeout_seconds, int receive_buffer) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Set before connect so the buffer size applies to the connection.
  if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    throw std::runtime_error("connect failed");
  }
  timeval timeout{timeout_seconds, 0};
  // A stalled server makes recv return after the timeout instead of blocking.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

std::string read_answer(int fd) {
  std::string reply;
  char buffer[4096];
  ssize_t n;
  // Until the answer is complete: a server may keep the connection open.
  auto complete = [&] {
    auto head_end = reply.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    std::smatch length;
    std::string head = reply.substr(0, head_end);
    if (!std::regex_search(head, length, std::regex("\r\nContent-Length: (\\d+)", std::regex::icase))) return false;
    return reply.size() >= head_end + 4 + std::stoul(length[1]);
  };
  while (!complete() && (n = recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
  return reply;
}

int status_of(const std::string& reply) {
  // "HTTP/1.1 " is 9 characters, and the next three are the code: "HTTP/1.1 404 Not Found" gives
  // 404. Anything else gives 0.
  return reply.size() > 12 && reply.starts_with("HTTP/1.1 ") ? std::stoi(reply.substr(9, 3)) : 0;
}

std::string raw_exchange(int port, const std::string& bytes, bool close_after_send) {
  int fd = connect_loopback(port);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error rather than SIGPIPE. Sending
    // stops at the first failure, but the reply is still read.
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string reply = close_after_send ? std::string() : read_answer(fd);
  close(fd);
  return reply;
}

std::string base64_decode(const std::string& text) {
  // EVP_DecodeBlock writes 3 bytes per 4 characters and counts padding as zero bytes. So the "="
  // signs are subtracted afterwards: "QQ==" decodes to 3 bytes, which are cut to 1.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) throw std::runtime_error("bad Base64");
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

}  // namespace lumvane::test
