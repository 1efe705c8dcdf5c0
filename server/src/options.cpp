/*
 * Turns command-line arguments into Options: parse_options walks the flags and hands each value to
 * parse_count, parse_size, parse_duration or parse_listen. It checks the combined result only
 * after the loop, so flags may come in any order. Every error is a std::invalid_argument whose
 * message main prints above usage_text. base_url and default_data_dir fill in what the flags leave
 * empty.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace lumvane {
namespace {

std::uint64_t parse_count(const std::string& text, const std::string& what) {
  // At most 18 digits keeps the value below 10^18, so value * 10 + digit cannot wrap a 64-bit
  // integer; signs, blanks and an empty text are refused.
  if (text.empty() || text.size() > 18) throw std::invalid_argument("bad " + what + ": " + text);
  std::uint64_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("bad " + what + ": " + text);
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Splits "123unit" into its number and unit.
std::pair<std::uint64_t, std::string> split_number(const std::string& text, const std::string& what) {
  std::size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  return {parse_count(text.substr(0, digits), what), text.substr(digits)};
}

void parse_listen(const std::string& text, Options& options) {
  // The last colon splits, so [::1]:8080 gives host ::1 once the brackets go and port 8080; a port
  // of 0 passes, anything over 65535 does not.
  auto colon = text.rfind(':');
  if (colon == std::string::npos) throw std::invalid_argument("--listen wants HOST:PORT, got " + text);
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto port = parse_count(text.substr(colon + 1), "port");
  if (host.empty() || port > 65535) throw std::invalid_argument("--listen wants HOST:PORT, got " + text);
  options.listen_host = host;
  options.listen_port = static_cast<int>(port);
}

std::string without_trailing_slash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

std::chrono::milliseconds parse_duration(const std::string& text) {
  auto [number, unit] = split_number(text, "duration");
  std::uint64_t factor = 0;
  // A bare number counts as seconds: 90 gives 90000 ms, 500ms gives 500, 2h gives 7200000.
  if (unit.empty() || unit == "s") factor = 1000;
  else if (unit == "ms") factor = 1;
  else if (unit == "m") factor = 60'000;
  else if (unit == "h") factor = 3'600'000;
  else if (unit == "d") factor = 86'400'000;
  else throw std::invalid_argument("bad duration: " + text + " (use ms, s, m, h or d)");
  return std::chrono::milliseconds(number * factor);
}

std::uint64_t parse_size(const std::string& text) {
  auto [number, unit] = split_number(text, "size");
  std::uint64_t factor = 0;
  // K, M and G, with or without iB, are powers of 1024, while KB, MB and GB are powers of 1000:
  // 5MB gives 5000000, 5M gives 5242880.
  if (unit.empty() || unit == "B") factor = 1;
  else if (unit == "K" || unit == "KiB") factor = 1ull << 10;
  else if (unit == "M" || unit == "MiB") factor = 1ull << 20;
  else if (unit == "G" || unit == "GiB") factor = 1ull << 30;
  else if (unit == "KB") factor = 1000;
  else if (unit == "MB") factor = 1000 * 1000;
  else if (unit == "GB") factor = 1000 * 1000 * 1000;
  else throw std::invalid_argument("bad size: " + text + " (use B, KiB, MiB or GiB)");
  return number * factor;
}

std::filesystem::path default_data_dir() {
  // XDG_DATA_HOME counts only when it is an absolute path; otherwise HOME/.local/share is used,
  // and with neither set the user must pass --data.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return std::filesystem::path(xdg) / "lumvane-server";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".local" / "share" / "lumvane-server";
  }
  throw std::invalid_argument("no XDG_DATA_HOME or HOME: pass --data DIR");
}

// hardware_concurrency may report 0 when it cannot tell, so at least one thread is used.
std::size_t default_io_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

std::string Options::base_url() const {
  if (!public_url.empty()) return public_url;
  bool ipv6 = listen_host.find(':') != std::string::npos;
  std::string host = ipv6 ? "[" + listen_host + "]" : listen_host;
  return "http://" + host + ":" + std::to_string(listen_port);
}

Options parse_options(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // Flags without a value come first; every other flag takes the next argument, even one that
    // begins with dashes.
    if (flag == "-h" || flag == "--help") {
      options.show_help = true;
      continue;
    }
    if (flag == "--trust-forwarded-for") {
      options.trust_forwarded_for = true;
      continue;
    }
    // A value flag with nothing after it, or an unknown flag in last place, ends here.
    if (i + 1 >= args.size()) throw std::invalid_argument("unknown option or missing value: " + flag);
    const std::string& value = args[++i];
    // A repeated flag keeps its last value, except --allow-origin, which collects every one.
    if (flag == "--listen") parse_listen(value, options);
    else if (flag == "--data") options.data_dir = value;
    else if (flag == "--database") options.database_url = value;
    else if (flag == "--max-storage") options.max_storage = parse_size(value);
    else if (flag == "--max-positioned-shares") options.max_positioned_shares = parse_count(value, flag);
    else if (flag == "--max-nearby-searches") options.max_nearby_searches = parse_count(value, flag);
    else if (flag == "--ttl") options.ttl = parse_duration(value);
    else if (flag == "--max-upload") options.max_upload = parse_size(value);
    else if (flag == "--max-files") options.max_files = parse_count(value, "--max-files");
    else if (flag == "--max-text") options.max_text = parse_size(value);
    else if (flag == "--max-texts") options.max_texts = parse_count(value, "--max-texts");
    else if (flag == "--max-failed-lookups") options.max_failed_lookups = parse_count(value, "--max-failed-lookups");
    else if (flag == "--lookup-window") options.lookup_window = parse_duration(value);
    else if (flag == "--sweep-interval") options.sweep_interval = parse_duration(value);
    else if (flag == "--threads") options.threads = parse_count(value, "--threads");
    else if (flag == "--max-connections") options.max_connections = parse_count(value, "--max-connections");
    else if (flag == "--max-connections-per-address")
      options.max_connections_per_address = parse_count(value, "--max-connections-per-address");
    else if (flag == "--allow-origin") options.allow_origins.push_back(without_trailing_slash(value));
    else if (flag == "--public-url") options.public_url = without_trailing_slash(value);
    else if (flag == "--latest-version") options.latest_version = value;
    else if (flag == "--download-url") options.download_url = value;
    else if (flag == "--shortcut-url") options.shortcut_url = value;
    else throw std::invalid_argument("unknown option: " + flag);
  }
  // These checks run after the loop so they see the final values; 0s or 0ms pass parse_duration
  // and are refused here.
  if (options.ttl.count() <= 0) throw std::invalid_argument("--ttl must be positive");
  if (options.sweep_interval.count() <= 0) throw std::invalid_argument("--sweep-interval must be positive");
  if (options.lookup_window.count() <= 0) throw std::invalid_argument("--lookup-window must be positive");
  // SQLite keeps a file in one blob, and a blob holds at most 10^9 bytes.
  if (options.max_upload > 1'000'000'000) throw std::invalid_argument("--max-upload is at most 1000000000 bytes");
  // Only the two postgres schemes pass; an empty URL keeps SQLite.
  if (!options.database_url.empty() && !options.database_url.starts_with("postgresql://") &&
      !options.database_url.starts_with("postgres://")) {
    throw std::invalid_argument("--database wants a postgresql:// address");
  }
  if (options.threads == 0) throw std::invalid_argument("--threads must be positive");
  if (options.max_connections == 0 || options.max_connections_per_address == 0) {
    throw std::invalid_argument("--max-connections and --max-connections-per-address must be positive");
  }
  // The default folder is looked up only when needed, so --help works even without HOME or
  // XDG_DATA_HOME.
  if (options.data_dir.empty() && !options.show_help) options.data_dir = default_data_dir();
  return options;
}

// The defaults in parentheses repeat the initialisers in Options.
std::string usage_text() {
  return R"(Usage: lumvane-server [options]
  --listen HOST:PORT          address to listen on (127.0.0.1:8787)
  --data DIR                  data folder ($XDG_DATA_HOME/lumvane-server)
  --database URL              postgresql://... shared by several instances
                              (default: SQLite in the data folder)
  --max-storage SIZE          all stored shares together (no limit)
  --ttl DURATION              lifetime of a share (10m)
  --max-upload SIZE           texts and files of one send (100MiB)
  --max-files N               files of one send (100)
  --max-text SIZE             texts of one send (1MiB)
  --max-texts N               text fields of one send (100)
  --max-failed-lookups N      failed lookups per client address and window (30)
  --lookup-window DURATION    window of that limit (1m)
  --max-nearby-searches N     nearby searches per client address and window (60)
  --max-positioned-shares N   live shares with a position per client address (10)
  --sweep-interval DURATION   how often expired shares are removed (30s)
  --threads N                 I/O threads (one per core)
  --max-connections N         open connections in all (4096)
  --max-connections-per-address N
                              open connections per client address (64; not
                              applied with --trust-forwarded-for)
  --trust-forwarded-for       take the client address from X-Forwarded-For
                              (only behind a reverse proxy that sets it)
  --public-url URL            address the service is reached at (http://HOST:PORT)
  --allow-origin ORIGIN       another web origin whose pages may read answers
                              (repeatable; "*" for any)
  --latest-version VERSION    newest client version announced (1.8.0)
  --download-url URL          client download page (the public address)
  --shortcut-url URL          shortcut link (the public address)
Durations: 90s, 10m, 2h, 1d, 500ms. Sizes: 512KiB, 100MiB, 1GiB, 5MB.
)";
}

}  // namespace lumvane
