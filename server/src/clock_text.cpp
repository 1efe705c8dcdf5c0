/*
 * Reads the wall clock in milliseconds since the Unix epoch and writes such times as ISO 8601
 * text, in local time with its offset or in UTC with Z, to whole seconds.
 */
#include "clock_text.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace lumvane {

std::int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string iso8601_local(std::int64_t unix_millis) {
  // Integer division drops the milliseconds.
  std::time_t seconds = static_cast<std::time_t>(unix_millis / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  // tm_gmtoff is seconds east of UTC: 32400 gives "+09:00", and -16200 gives "-04:30".
  long offset = local.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  // Offsets stay within a day; the bounds say so to the compiler too.
  const int hours = static_cast<int>(offset / 3600 % 100);
  const int minutes = static_cast<int>(offset / 60 % 60);
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", sign, hours, minutes);
  return std::string(text) + zone;
}

std::string iso8601_utc(std::int64_t unix_millis) {
  std::time_t seconds = static_cast<std::time_t>(unix_millis / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  // The zone is the literal Z, since gmtime_r gives UTC.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace lumvane
