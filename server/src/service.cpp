#include "service.h"

#include <sys/socket.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "clock_text.h"
#include "share_code.h"

namespace lumvane {
namespace {

const char* default_error_message(int status) {
  switch (status) {
    case 400: return "bad request";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 413: return "request too large";
    case 414: return "address too long";
    case 429: return "too many requests";
    case 503: return "storage unavailable; try again shortly";
    case 507: return "storage full";
    default: return status >= 500 ? "internal error" : "request failed";
  }
}

// The request line with any share code replaced by its length.
std::string describe_target(const httplib::Request& request) {
  const std::string& path = request.path;
  if (path == "/Lumvane" || path == "/") {
    std::string text = path;
    if (request.has_param("mode")) text += "?mode=" + request.get_param_value("mode");
    if (request.has_param("code")) {
      text += (request.has_param("mode") ? "&code=" : "?code=") + redact_code(request.get_param_value("code"));
    }
    return text;
  }
  if (path == "/lumvane.json" || path == "/code/quick" || path.starts_with("/ajax/libs/")) return path;
  if (path.empty()) return "-";
  auto files = path.rfind("/files/");
  if (files != std::string::npos && files > 1) return "/" + redact_code(path.substr(1, files - 1)) + path.substr(files);
  return "/" + redact_code(path.substr(1));
}

}  // namespace

void HttpServer::widen_listen_backlog(int backlog) { ::listen(svr_sock_, backlog); }

Service::Service(Options options)
    : options_(std::move(options)),
      storage_(open_storage(options_)),
      context_{options_, *storage_.store, *storage_.lookup_limiter, *storage_.nearby_limiter,
               options_.data_dir / "incoming"} {
  auto threads = options_.threads;
  server_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // Bodies beyond the upload limit plus room for multipart framing are cut off (413).
  server_.set_payload_max_length(options_.max_upload + (1 << 20));
  // Each open connection holds a worker thread: idle ones are let go soon.
  server_.set_tcp_nodelay(true);
  server_.set_keep_alive_max_count(1000);
  server_.set_keep_alive_timeout(2);
  server_.set_read_timeout(30, 0);
  server_.set_write_timeout(30, 0);
  server_.set_default_headers({
      {"Access-Control-Allow-Origin", "*"},
      {"X-Content-Type-Options", "nosniff"},
  });

  server_.Options(".*", [](const httplib::Request&, httplib::Response& response) {
    response.status = 204;
    response.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    response.set_header("Access-Control-Allow-Headers", "Content-Type");
    response.set_header("Access-Control-Max-Age", "86400");
  });
  add_api_routes(server_, context_);
  add_web_routes(server_, context_);
  auto not_allowed = [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Allow", "GET, POST, OPTIONS");
    send_error(response, 405, "method not allowed");
  };
  server_.Put(".*", not_allowed);
  server_.Patch(".*", not_allowed);
  server_.Delete(".*", not_allowed);

  server_.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    bool has_body = !response.body.empty() || response.content_length_ > 0 || response.content_provider_;
    if (has_body) return;
    send_error(response, response.status, default_error_message(response.status));
  });
  server_.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
    int status = 500;
    try {
      if (error) std::rethrow_exception(error);
    } catch (const StoreUnavailable& e) {
      status = 503;
      std::cerr << "lumvane-server: " << e.what() << std::endl;
    } catch (const StorageFull& e) {
      status = 507;
      std::cerr << "lumvane-server: " << e.what() << std::endl;
    } catch (const std::system_error& e) {
      // An upload that fills the disk on its way in.
      if (e.code() == std::errc::no_space_on_device) status = 507;
      std::cerr << "lumvane-server: request failed: " << e.what() << std::endl;
    } catch (const std::exception& e) {
      std::cerr << "lumvane-server: request failed: " << e.what() << std::endl;
    } catch (...) {
      std::cerr << "lumvane-server: request failed" << std::endl;
    }
    if (status == 503) response.set_header("Retry-After", "1");
    send_error(response, status, default_error_message(status));
  });
  server_.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    log_request(request, response);
  });
}

Service::~Service() { stop(); }

int Service::bind() {
  if (options_.listen_port == 0) {
    int port = server_.bind_to_any_port(options_.listen_host);
    if (port <= 0) throw std::runtime_error("cannot listen on " + options_.listen_host);
    options_.listen_port = port;
    server_.widen_listen_backlog(SOMAXCONN);
    return port;
  }
  if (!server_.bind_to_port(options_.listen_host, options_.listen_port)) {
    throw std::runtime_error("cannot listen on " + options_.listen_host + ":" + std::to_string(options_.listen_port));
  }
  server_.widen_listen_backlog(SOMAXCONN);
  return options_.listen_port;
}

void Service::run() {
  // A database that is down or a full disk must not stop the start.
  sweep_once();
  std::thread sweeper([this] { sweep_loop(); });
  server_.listen_after_bind();
  {
    std::lock_guard lock(sweep_mutex_);
    stopping_ = true;
  }
  sweep_wake_.notify_all();
  sweeper.join();
}

void Service::stop() {
  {
    std::lock_guard lock(sweep_mutex_);
    stopping_ = true;
  }
  sweep_wake_.notify_all();
  server_.stop();
}

void Service::sweep_once() {
  try {
    std::int64_t now = now_millis();
    storage_.store->sweep(now);
    storage_.lookup_limiter->prune(now);
    storage_.nearby_limiter->prune(now);
  } catch (const std::exception& e) {
    std::cerr << "lumvane-server: sweep failed: " << e.what() << std::endl;
  }
}

void Service::sweep_loop() {
  std::unique_lock lock(sweep_mutex_);
  while (!sweep_wake_.wait_for(lock, options_.sweep_interval, [this] { return stopping_; })) {
    lock.unlock();
    sweep_once();
    lock.lock();
  }
}

void Service::log_request(const httplib::Request& request, const httplib::Response& response) {
  std::size_t size = response.content_length_ > 0 ? response.content_length_ : response.body.size();
  std::string line = iso8601_utc(now_millis()) + " " + context_.client_address(request) + " " + request.method +
                     " " + describe_target(request) + " " + std::to_string(response.status) + " " +
                     std::to_string(size) + "\n";
  std::lock_guard lock(log_mutex_);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace lumvane
