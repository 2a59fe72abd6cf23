#include "platform/local_time.h"

namespace kvmail {

double LocalOffsetFromUtc() {
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) throw EIdFailedToRetreiveTimeZoneInfo();
  return LocalOffsetFromUtc(now);
}

double LocalOffsetFromUtc(std::time_t at) {
  // localtime_r need not look at TZ again by itself; tzset makes it.
  tzset();
  std::tm local{};
  if (localtime_r(&at, &local) == nullptr) throw EIdFailedToRetreiveTimeZoneInfo();
  return static_cast<double>(local.tm_gmtoff) / 86400.0;
}

}  // namespace kvmail
