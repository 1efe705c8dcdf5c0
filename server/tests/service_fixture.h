#pragma once
// A fresh server per test, with helpers that speak the page's requests.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "server_process.h"

namespace lumvane::test {

struct Answer {
  int status = 0;
  nlohmann::json json;
  httplib::Headers headers;
};

inline Answer to_answer(const httplib::Result& result) {
  if (!result) return {0, nullptr, {}};
  return {result->status, nlohmann::json::parse(result->body, nullptr, false), result->headers};
}

class ServiceTest : public ::testing::Test {
 protected:
  virtual std::vector<std::string> flags() const { return {}; }
  void SetUp() override { start(); }
  void start() { server_ = std::make_unique<ServerProcess>(data_.path(), flags()); }
  void restart() {
    server_->stop();
    start();
  }

  Answer send(const std::string& code, const Multipart& form) {
    return to_answer(server_->client().Post(("/Lumvane?mode=send&code=" + uri_component(code)).c_str(), form.body(),
                                            form.content_type().c_str()));
  }
  Answer send_text(const std::string& code, const std::string& text) { return send(code, Multipart().field("text", text)); }
  Answer send_at(const std::string& code, double latitude, double longitude) {
    char lat[64], lon[64];
    std::snprintf(lat, sizeof lat, "%.9f", latitude);
    std::snprintf(lon, sizeof lon, "%.9f", longitude);
    return send(code, Multipart().field("text", "here").field("latitude", lat).field("longitude", lon));
  }
  Answer receive(const std::string& code) {
    return to_answer(server_->client().Get(("/Lumvane?mode=get&code=" + uri_component(code)).c_str()));
  }
  Answer nearby(const std::string& body) {
    return to_answer(server_->client().Post("/code/quick", body, "application/json"));
  }

  TempDir data_;
  std::unique_ptr<ServerProcess> server_;
};

}  // namespace lumvane::test
