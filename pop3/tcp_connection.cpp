/*
 * Sends one-line commands and reads each reply into one reused reply object, then checks its code.
 * SendCmd runs WriteCommand, then GetResponse. GetResponse runs GetInternalResponse, which reads
 * lines until the reply class marks an end and parses them into LastCmdResult. It then runs
 * CheckResponse, which lets the reply raise its own error when the code does not match. Both paths
 * need a transport, set through SetIOHandler.
 */
#include "pop3/tcp_connection.h"

#include <algorithm>
#include <cstdlib>

#include "platform/net_errors.h"
#include "platform/strings.h"

namespace kvmail {

TIdTCPConnection::TIdTCPConnection(TIdReplyClass reply_class)
    : FReplyClass(reply_class),
      FLastCmdResult(reply_class(nullptr, nullptr)),
      FGreeting(reply_class(nullptr, nullptr)) {}

TIdTCPConnection::~TIdTCPConnection() = default;

void TIdTCPConnection::SetIOHandler(std::unique_ptr<TIdIOHandler> handler) {
  CloseIOHandler();
  FIOHandler = std::move(handler);
}

bool TIdTCPConnection::Connected() { return FIOHandler && FIOHandler->Connected(); }

void TIdTCPConnection::Disconnect(bool notify_peer) {
  try {
    // The transport is closed both when the goodbye fails, before its exception passes on, and
    // after a goodbye that succeeds.
    if (notify_peer && Connected()) DisconnectNotifyPeer();
  } catch (...) {
    CloseIOHandler();
    throw;
  }
  CloseIOHandler();
}

void TIdTCPConnection::CloseIOHandler() {
  if (FIOHandler) FIOHandler->Close();
}

void TIdTCPConnection::CheckConnected() const {
  // Only the transport's presence is checked, not whether it is open.
  if (!FIOHandler) throw EIdNotConnected();
}

void TIdTCPConnection::PrepareCmd(std::string&) {}

void TIdTCPConnection::DisconnectNotifyPeer() {}

void TIdTCPConnection::WriteCommand(std::string_view command, const TIdTextEncoding* encoding) {
  CheckConnected();
  std::string line(command);
  // The single-line check runs after PrepareCmd, so a line it changes is checked as it will be
  // sent.
  PrepareCmd(line);
  // The explicit length 3 keeps the NUL in the set; the literal on its own would end before it.
  if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    throw EIdException("A command must be a single line.");
  }
  FIOHandler->WriteLn(line, encoding);
}

std::string TIdTCPConnection::SendCmd(std::string_view command, std::string_view expected,
                                      const TIdTextEncoding* encoding) {
  WriteCommand(command, encoding);
  return GetResponse(expected);
}

std::int32_t TIdTCPConnection::SendCmd(std::string_view command, std::int32_t expected,
                                       const TIdTextEncoding* encoding) {
  WriteCommand(command, encoding);
  // A negative code becomes an empty list, which CheckResponse accepts for any reply.
  return GetResponse(expected < 0 ? std::vector<std::int32_t>() : std::vector{expected});
}

std::string TIdTCPConnection::GetResponse(std::string_view expected,
                                          const TIdTextEncoding* encoding) {
  GetInternalResponse(encoding);
  return CheckResponse(FLastCmdResult->Code(), expected);
}

std::int32_t TIdTCPConnection::GetResponse(const std::vector<std::int32_t>& allowed,
                                           const TIdTextEncoding* encoding) {
  GetInternalResponse(encoding);
  return CheckResponse(FLastCmdResult->NumericCode(), allowed);
}

void TIdTCPConnection::GetInternalResponse(const TIdTextEncoding* encoding) {
  CheckConnected();
  // A limit that is already set stays; only the unlimited state gets kMaxReplyBytes.
  if (FIOHandler->ReadLimit() == kNoReadLimit) FIOHandler->SetReadLimit(kMaxReplyBytes);
  std::vector<std::string> lines;
  do {
    lines.push_back(FIOHandler->ReadLnWait(encoding));
  } while (!FLastCmdResult->IsEndMarker(lines.back()));
  FLastCmdResult->SetFormattedReply(lines);
}

std::string TIdTCPConnection::CheckResponse(std::string_view response,
                                            std::string_view expected) {
  // SameText compares ignoring case, so an expected "+OK" matches "+ok".
  if (!expected.empty() && !SameText(response, expected)) RaiseExceptionForLastCmdResult();
  return std::string(response);
}

std::int32_t TIdTCPConnection::CheckResponse(std::int32_t response,
                                             const std::vector<std::int32_t>& allowed) {
  if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), response) == allowed.end()) {
    RaiseExceptionForLastCmdResult();
  }
  return response;
}

void TIdTCPConnection::RaiseExceptionForLastCmdResult() {
  FLastCmdResult->RaiseReplyError();
  std::abort();  // not reached: every reply format raises
}

}  // namespace kvmail
