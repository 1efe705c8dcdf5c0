#pragma once
// A fresh server per test, with helpers that speak the page's requests. Every
// test runs once per store: SQLite in the data folder, and PostgreSQL in a
// private schema of the run's cluster (skipped when LUMVANE_TEST_POSTGRES is
// not set; the test command always sets it).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "server_process.h"
#include "test_database.h"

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

enum class Backend { sqlite, postgres };

inline std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::sqlite ? "SQLite" : "PostgreSQL";
}

// Instantiates a fixture's tests on both stores.
#define LUMVANE_ON_EVERY_STORE(fixture) \
  INSTANTIATE_TEST_SUITE_P(Stores, fixture, ::testing::Values(Backend::sqlite, Backend::postgres), backend_name)

class ServiceTest : public ::testing::TestWithParam<Backend> {
 protected:
  virtual std::vector<std::string> flags() const { return {}; }
  void SetUp() override {
    if (GetParam() == Backend::postgres) {
      if (test_cluster_url().empty()) GTEST_SKIP() << "LUMVANE_TEST_POSTGRES is not set: no PostgreSQL cluster";
      database_ = std::make_unique<TestDatabase>();
    }
    start();
  }
  // The flags that choose this test's store.
  std::vector<std::string> store_flags() const {
    if (!database_) return {};
    return {"--database", database_->url()};
  }
  void start() {
    auto all = flags();
    for (auto& flag : store_flags()) all.push_back(flag);
    server_ = std::make_unique<ServerProcess>(data_.path(), all);
  }
  void restart() {
    server_->stop();
    start();
  }
  // The first column of the first row of a query on the store's tables
  // (on SQLite only while the service is stopped: it holds the file).
  std::int64_t query_int(const std::string& sql) const {
    if (database_) return database_->query_int(sql);
    sqlite3* db = nullptr;
    sqlite3_open_v2((data_.path() / "lumvane.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
  }

  Answer send(const std::string& code, const Multipart& form) {
    return to_answer(server_->client().Post(("/Lumvane?mode=send&code=" + uri_component(code)).c_str(), form.body(),
                                            form.content_type().c_str()));
  }
  Answer send_text(const std::string& code, const std::string& text) {
    return send(code, Multipart().field("text", text));
  }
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
  std::unique_ptr<TestDatabase> database_;  // PostgreSQL only; outlives the server
  std::unique_ptr<ServerProcess> server_;
};

}  // namespace lumvane::test
