// The network layer's exceptions and their fixed messages. Every failure of the
// transport, of the connection and of the client connect is one of these (or a
// reply exception of the command layer); callers compare against the constants.
#pragma once

#include <string>
#include <string_view>

#include "platform/id_exception.h"

namespace kvmail {

inline constexpr std::string_view kMsgConnectTimedOut = "Connect timed out.";
inline constexpr std::string_view kMsgReadTimedOut = "Read timed out.";
inline constexpr std::string_view kMsgConnClosedGracefully = "Connection Closed Gracefully.";
inline constexpr std::string_view kMsgMaxLineLengthExceeded = "Max line length exceeded.";
inline constexpr std::string_view kMsgNotConnected = "Not Connected";
inline constexpr std::string_view kMsgAlreadyConnected = "Already connected.";
inline constexpr std::string_view kMsgReadLimitExceeded = "Read limit exceeded.";

// A failed system call of the network layer, or a failed host name lookup.
// LastError is the errno value, or for a lookup the resolver's (negative) EAI
// code; the message is "Socket Error # <number>: <system text>".
class EIdSocketError : public EIdException {
 public:
  EIdSocketError(int last_error, const std::string& system_text);
  int LastError() const { return last_error_; }

 private:
  int last_error_;
};

// Raises EIdSocketError for errno value `error_number` with strerror's text.
[[noreturn]] void RaiseSocketError(int error_number);

class EIdConnectTimeout : public EIdException {
 public:
  EIdConnectTimeout() : EIdException(std::string(kMsgConnectTimedOut)) {}
};

class EIdReadTimeout : public EIdException {
 public:
  EIdReadTimeout() : EIdException(std::string(kMsgReadTimedOut)) {}
};

class EIdConnClosedGracefully : public EIdException {
 public:
  EIdConnClosedGracefully() : EIdException(std::string(kMsgConnClosedGracefully)) {}
};

class EIdReadLnMaxLineLengthExceeded : public EIdException {
 public:
  EIdReadLnMaxLineLengthExceeded() : EIdException(std::string(kMsgMaxLineLengthExceeded)) {}
};

// The peer sent more than the read limit allowed; the connection is closed,
// since the rest of what it sends can no longer be told apart.
class EIdReadLimitExceeded : public EIdException {
 public:
  EIdReadLimitExceeded() : EIdException(std::string(kMsgReadLimitExceeded)) {}
};

class EIdNotConnected : public EIdException {
 public:
  EIdNotConnected() : EIdException(std::string(kMsgNotConnected)) {}
};

class EIdAlreadyConnected : public EIdException {
 public:
  EIdAlreadyConnected() : EIdException(std::string(kMsgAlreadyConnected)) {}
};

// Raised by a client connect with an empty host or port 0; they carry no text.
class EIdHostRequired : public EIdException {};
class EIdPortRequired : public EIdException {};

}  // namespace kvmail
