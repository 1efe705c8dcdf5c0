#pragma once
// Command-line settings of lumvane-server.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lumvane {

// One per core.
std::size_t default_io_threads();

struct Options {
  std::string listen_host = "127.0.0.1";
  int listen_port = 8787;
  std::filesystem::path data_dir;
  std::string database_url;  // postgresql://...; empty: SQLite under data_dir
  std::uint64_t max_storage = 0;  // bytes of all stored shares; 0: no quota
  std::size_t max_positioned_shares = 10;  // live shares with a position per client address
  std::size_t max_nearby_searches = 60;  // per client address and lookup window
  std::chrono::milliseconds ttl = std::chrono::minutes(10);
  std::uint64_t max_upload = 100ull << 20;  // bytes of texts and files per send
  std::size_t max_files = 100;
  std::size_t max_texts = 100;  // text fields of one send
  std::uint64_t max_text = 1ull << 20;  // bytes of all texts of one send
  std::size_t max_failed_lookups = 30;  // per client address and window
  std::chrono::milliseconds lookup_window = std::chrono::minutes(1);
  std::chrono::milliseconds sweep_interval = std::chrono::seconds(30);
  std::size_t threads = default_io_threads();  // I/O threads
  std::size_t max_connections = 4096;           // open connections in all
  std::size_t max_connections_per_address = 64; // per client address (not behind a trusted proxy)
  bool trust_forwarded_for = false;
  std::vector<std::string> allow_origins;  // more web origins that may read answers
  std::string public_url;  // empty: http://<listen address>
  std::string latest_version = "1.8.0";
  std::string download_url;  // empty: the public address
  std::string shortcut_url;  // empty: the public address
  bool show_help = false;

  std::string base_url() const;
};

// Throws std::invalid_argument with a message fit for the user.
Options parse_options(const std::vector<std::string>& args);
std::string usage_text();

// "90", "90s", "10m", "2h", "1d", "500ms".
std::chrono::milliseconds parse_duration(const std::string& text);
// "1024", "64KiB", "100MiB", "1GiB" (K, M, G alike), "5MB" (decimal).
std::uint64_t parse_size(const std::string& text);
// The user's XDG data folder for the service.
std::filesystem::path default_data_dir();

}  // namespace lumvane
