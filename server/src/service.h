#pragma once
// The HTTP service: routes, CORS, JSON errors, request log, expiry sweeper.
#include <httplib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "options.h"
#include "service_context.h"
#include "store_factory.h"

namespace lumvane {

// cpp-httplib 0.11 listens with a backlog of 5, so a burst of new
// connections loses SYNs and waits a second for each retry; this widens it.
class HttpServer : public httplib::Server {
 public:
  void widen_listen_backlog(int backlog);
};

class Service {
 public:
  explicit Service(Options options);
  ~Service();

  // Binds the listening socket; returns the bound port (for port 0, the one chosen).
  int bind();
  // Serves until stop(); sweeps expired shares meanwhile.
  void run();
  void stop();

 private:
  void sweep_once();
  void sweep_loop();
  void log_request(const httplib::Request& request, const httplib::Response& response);

  Options options_;
  Storage storage_;
  ServiceContext context_;
  HttpServer server_;
  std::mutex sweep_mutex_;
  std::condition_variable sweep_wake_;
  bool stopping_ = false;
  std::mutex log_mutex_;
};

}  // namespace lumvane
