// The wall clock the application stamps journal lines and status log lines
// with, behind an interface so tests can drive it.
#pragma once

#include <ctime>

namespace kvmail {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current time; every call reads the clock afresh.
  virtual std::time_t Now() = 0;
};

class SystemClock final : public Clock {
 public:
  std::time_t Now() override { return std::time(nullptr); }
};

}  // namespace kvmail
