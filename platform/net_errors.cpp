#include "platform/net_errors.h"

#include <cstring>

namespace kvmail {

EIdSocketError::EIdSocketError(int last_error, const std::string& system_text)
    : EIdException("Socket Error # " + std::to_string(last_error) + ": " + system_text),
      last_error_(last_error) {}

void RaiseSocketError(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the text, which need not live in `buffer`.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  throw EIdSocketError(error_number, text);
}

}  // namespace kvmail
