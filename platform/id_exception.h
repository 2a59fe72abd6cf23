// The root of the mail stack's exception family. Every failure of the network,
// protocol and message layers is an EIdException (or derives from it) carrying a
// fixed English message; the application turns them into its own status texts.
#pragma once

#include <stdexcept>
#include <string>

namespace kvmail {

class EIdException : public std::runtime_error {
 public:
  EIdException() : std::runtime_error(std::string()) {}
  explicit EIdException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kvmail
