#pragma once
// A private schema per test in the PostgreSQL cluster the test run started
// (its address in LUMVANE_TEST_POSTGRES), dropped afterwards.
#include <cstdint>
#include <string>

namespace lumvane::test {

// The cluster's database address, or empty when the run has none.
std::string test_cluster_url();

class TestDatabase {
 public:
  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // The address a service uses: the cluster's, with this schema first.
  const std::string& url() const { return url_; }
  // The first column of the first row of a query in this schema.
  std::int64_t query_int(const std::string& sql) const;

 private:
  std::string schema_, url_;
};

}  // namespace lumvane::test
