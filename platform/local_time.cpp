#include "platform/local_time.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace kvmail {
namespace {

// localtime_r need not look at the zone again by itself; tzset makes it. But
// with TZ unset tzset reads the system's zone file again (a stat at the
// least) on every call, and every message's date comes here. So it runs when
// TZ has changed since the last call, and otherwise at most once a second,
// which follows a change of the system's zone soon enough.
void RefreshTimeZone() {
  thread_local bool checked = false;
  thread_local bool had_tz = false;
  thread_local std::string last_tz;
  thread_local std::int64_t last_ms = 0;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const std::int64_t now_ms = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  const char* tz = std::getenv("TZ");
  const bool same_tz = (tz != nullptr) == had_tz && (tz == nullptr || last_tz == tz);
  if (checked && same_tz && now_ms - last_ms < 1000) return;
  tzset();
  checked = true;
  had_tz = tz != nullptr;
  last_tz = tz != nullptr ? tz : "";
  last_ms = now_ms;
}

}  // namespace

double LocalOffsetFromUtc() {
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) throw EIdFailedToRetreiveTimeZoneInfo();
  return LocalOffsetFromUtc(now);
}

double LocalOffsetFromUtc(std::time_t at) {
  RefreshTimeZone();
  std::tm local{};
  if (localtime_r(&at, &local) == nullptr) throw EIdFailedToRetreiveTimeZoneInfo();
  return static_cast<double>(local.tm_gmtoff) / 86400.0;
}

}  // namespace kvmail
