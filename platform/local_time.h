// The local time zone as the operating system reports it: the current offset
// of local time from UTC, daylight saving time included.
#pragma once

#include <ctime>

#include "platform/id_exception.h"

namespace kvmail {

// Raised when the system cannot say what the local time is.
class EIdFailedToRetreiveTimeZoneInfo : public EIdException {
 public:
  EIdFailedToRetreiveTimeZoneInfo()
      : EIdException("Failed attempting to retrieve time zone information.") {}
};

// Offset of local time from UTC at this moment, in days (one hour is 1/24),
// positive east of Greenwich, with daylight saving time when it is in effect.
// A changed TZ setting is seen at once; a change of the system's own zone (TZ
// unset) within a second.
// Raises EIdFailedToRetreiveTimeZoneInfo when the system cannot report it.
double LocalOffsetFromUtc();

// The same for the given instant, for callers that need the offset in force at
// another moment than now.
double LocalOffsetFromUtc(std::time_t at);

}  // namespace kvmail
