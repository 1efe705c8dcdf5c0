#pragma once
// The share service: the HTTP engine serving the route table, cross-origin
// answers for the allowed origins, the request log and the expiry sweeper.
#include <condition_variable>
#include <mutex>

#include "batched_log.h"
#include "http_server.h"
#include "options.h"
#include "origin_policy.h"
#include "service_context.h"
#include "store_factory.h"

namespace lumvane {

class Service : public HttpApplication {
 public:
  explicit Service(Options options);
  ~Service() override;

  // Binds the listening socket; returns the bound port (for port 0, the one chosen).
  int bind();
  // Serves until stop(); sweeps expired shares meanwhile.
  void run();
  void stop();

  void identify(Request& request, const std::string& peer_address) override;
  Handled handle(const Request& request) override;
  void finish(const Request& request, Response& response) override;
  void log(const Request& request, int status, std::uint64_t bytes) override;
  Response failed(const std::exception& error) override;

 private:
  void sweep_once();
  void sweep_loop();

  Options options_;
  Storage storage_;
  ServiceContext context_;
  OriginPolicy origins_;
  BatchedLog log_{stdout};  // outlives the server, whose sessions write to it
  HttpServer server_;
  std::mutex sweep_mutex_;
  std::condition_variable sweep_wake_;
  bool stopping_ = false;
};

}  // namespace lumvane
