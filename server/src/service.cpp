/*
 * Connects options, storage, the origin policy and the HTTP server into one application and
 * implements the server's per-request callbacks: identify resolves the client, handle routes the
 * request and turns exceptions into error answers, finish adds the shared headers, and log writes
 * one line. context_ holds references into options_ and storage_, so those members are declared
 * and built before it. run serves on the calling thread while a second thread sweeps the store and
 * prunes both limiters every sweep_interval; stop and the destructor set stopping_ and wake that
 * thread.
 */
#include "service.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <thread>

#include "client_address.h"
#include "clock_text.h"
#include "json_answer.h"
#include "log_line.h"
#include "routes.h"

namespace lumvane {
namespace {

// Storage work runs on this many threads beside the I/O threads.
constexpr std::size_t kStorageThreads = 4;

HttpLimits limits_from(const Options& options) {
  HttpLimits limits;
  limits.io_threads = options.threads;
  // The fixed count also passed to open_storage, so the pool threads match the storage set up for
  // them.
  limits.pool_threads = kStorageThreads;
  limits.max_connections = options.max_connections;
  // Behind a trusted proxy every connection comes from the proxy.
  limits.max_connections_per_address = options.trust_forwarded_for ? 0 : options.max_connections_per_address;
  return limits;
}

}  // namespace

Service::Service(Options options)
    : options_(std::move(options)),
      storage_(open_storage(options_, kStorageThreads)),
      context_{options_, *storage_.store, *storage_.lookup_limiter, *storage_.nearby_limiter,
               options_.data_dir / "incoming"},
      origins_(options_.base_url(), options_.allow_origins),
      server_(limits_from(options_), *this) {}

Service::~Service() { stop(); }

int Service::bind() {
  try {
    // The server returns the port it actually bound, which replaces a requested 0.
    options_.listen_port = server_.bind(options_.listen_host, options_.listen_port);
  } catch (const std::exception& error) {
    // The assignment did not happen, so the message names the port as configured.
    throw std::runtime_error("cannot listen on " + options_.listen_host + ":" + std::to_string(options_.listen_port) +
                             ": " + error.what());
  }
  // The default public address names the port only now known.
  origins_ = OriginPolicy(options_.base_url(), options_.allow_origins);
  return options_.listen_port;
}

void Service::run() {
  // A database that is down or a full disk must not stop the start.
  sweep_once();
  // Started only after the first sweep, which catches its own errors.
  std::thread sweeper([this] { sweep_loop(); });
  server_.run();
  {
    std::lock_guard lock(sweep_mutex_);
    // Set under the mutex so the sweeper's wait predicate cannot miss it between its check and its
    // sleep.
    stopping_ = true;
  }
  sweep_wake_.notify_all();
  // Joined before run returns, so the sweeper never runs after the members it uses are gone.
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

// Store and both limiters get the same now. Any exception is logged and swallowed, so one failed
// sweep ends neither the loop nor the start.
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
  // wait_for returns true only once stopping_ is set, which ends the loop. A timeout returns false
  // and runs a sweep with the lock released, so stop() never waits for a sweep.
  while (!sweep_wake_.wait_for(lock, options_.sweep_interval, [this] { return stopping_; })) {
    lock.unlock();
    sweep_once();
    lock.lock();
  }
}

void Service::identify(Request& request, const std::string& peer_address) {
  request.client_address =
      client_address(peer_address, request.header_list("X-Forwarded-For"), options_.trust_forwarded_for);
  // The key comes from the resolved address, so with a trusted proxy the limits follow the
  // forwarded client.
  request.limiter_key = limiter_key(request.client_address);
}

Handled Service::handle(const Request& request) {
  try {
    return route_request(context_, request);
  } catch (const std::exception& e) {
    return failed(e);
  }
}

// Every failure is logged to stderr. StoreUnavailable gives 503 with Retry-After 1, StorageFull or
// an ENOSPC system_error gives 507, and anything else gives 500.
Response Service::failed(const std::exception& error) {
  std::cerr << "lumvane-server: request failed: " << error.what() << std::endl;
  if (dynamic_cast<const StoreUnavailable*>(&error)) {
    Response response = error_response(503, "storage unavailable; try again shortly");
    response.set_header("Retry-After", "1");
    return response;
  }
  if (dynamic_cast<const StorageFull*>(&error)) return error_response(507, "storage full");
  // An upload that fills the disk on its way in.
  auto system = dynamic_cast<const std::system_error*>(&error);
  if (system && system->code() == std::errc::no_space_on_device) return error_response(507, "storage full");
  return error_response(500, "internal error");
}

void Service::finish(const Request& request, Response& response) {
  response.set_header("X-Content-Type-Options", "nosniff");
  std::string origin = request.header("Origin");
  if (origins_.allows(origin)) {
    // Drops any origin a handler set, so an allowed request gets exactly one
    // Access-Control-Allow-Origin echoing its Origin. For a disallowed origin the handler's
    // headers are left as they are.
    std::erase_if(response.headers, [](const auto& header) { return header.first == "Access-Control-Allow-Origin"; });
    response.set_header("Access-Control-Allow-Origin", origin);
  }
  // Added to every answer because the CORS headers depend on the Origin header.
  response.set_header("Vary", "Origin");
}

void Service::log(const Request& request, int status, std::uint64_t bytes) {
  // The fields are separated by spaces, and describe_target keeps share codes out of the line.
  std::string line = iso8601_utc(now_millis()) + " " + log_field(request.client_address) + " " +
                     log_field(request.method) + " " + log_field(describe_target(request)) + " " +
                     std::to_string(status) + " " + std::to_string(bytes) + "\n";
  log_.append(line);
}

}  // namespace lumvane
