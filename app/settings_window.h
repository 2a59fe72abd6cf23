// The eleven settings as the settings window holds them, and the small interface
// through which the settings file and the apply and save steps read and fill
// the window's controls and drive its poll timer. The settings window
// implements it; tests use a fake.
#pragma once

#include <openssl/crypto.h>

#include <cstdint>
#include <string>

namespace kvmail {

// One value per line of the settings file, in its order. Texts are UTF-8,
// exactly as the controls hold them: a port or interval is text until the
// apply step converts it.
struct SettingsValues {
  std::string server;            // Edit1
  std::string account;           // Edit2
  std::string password;          // Edit3, in readable form
  std::string port;              // Edit4
  std::string interval;          // Edit5, seconds
  std::string journal_file;      // Edit6
  bool stamp_date_time = false;  // CheckBox1
  bool split = false;            // CheckBox2
  std::string separator;         // Edit7
  std::string split_mark;        // Edit8
  // ComboBox1: "none", "starttls" or "tls" (kSecurity...), or whatever else a
  // hand-edited file held, which the apply step then refuses.
  std::string security = "none";

  SettingsValues() = default;
  SettingsValues(const SettingsValues&) = default;
  SettingsValues& operator=(const SettingsValues&) = default;
  // Copies of the password are wiped as they go.
  ~SettingsValues() { OPENSSL_cleanse(password.data(), password.size()); }

  bool operator==(const SettingsValues&) const = default;
};

class SettingsWindow {
 public:
  virtual ~SettingsWindow() = default;

  // What the controls hold at this moment.
  virtual SettingsValues ReadControls() const = 0;
  // Puts every value into its control; check boxes ticked as given.
  virtual void WriteControls(const SettingsValues& values) = 0;

  // The poll timer (Timer1). Its interval is an unsigned count of
  // milliseconds; setting a new one restarts the count of an enabled timer.
  // An enabled timer fires only when PollTimerFires(interval) holds.
  virtual void SetPollInterval(std::uint32_t milliseconds) = 0;
  virtual void SetPollEnabled(bool enabled) = 0;
};

// The longest interval the poll timer can count (a signed 32-bit count of
// milliseconds, about 24.8 days).
inline constexpr std::uint32_t kMaxPollIntervalMs = 2147483647;

// Whether an enabled poll timer with this interval ever fires. A timer of 0 ms
// would fire continuously, and one longer than the timer can count cannot be
// set at all: neither ever polls.
constexpr bool PollTimerFires(std::uint32_t milliseconds) {
  return milliseconds != 0 && milliseconds <= kMaxPollIntervalMs;
}

}  // namespace kvmail
