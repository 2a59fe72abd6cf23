// TIdTCPConnection: the command and reply layer over the buffered transport.
// A command is one line; a reply is read up to the line its format marks as
// the last, parsed into LastCmdResult and checked against the expected code.
//
// Failure channel: EIdNotConnected without a transport; the reply format's
// exception (EIdReplyPOP3Error, EIdReplyRFCError) for an unexpected code, after
// which the connection stays open and LastCmdResult holds the reply; the
// transport's exceptions unchanged; EIdReadLimitExceeded (connection closed)
// for a reply that brings more than kMaxReplyBytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_handler.h"
#include "pop3/reply.h"

namespace kvmail {

// Bytes one reply may bring: its continuation lines and the listing that
// follows it (CAPA, LIST, UIDL). Room for a listing of some hundred thousand
// messages, and a bound on what a server that sends without end makes the
// client collect.
inline constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;

class TIdTCPConnection {
 public:
  // A connection with numeric (TIdReplyRFC) replies.
  TIdTCPConnection() : TIdTCPConnection(&TIdReplyRFC::Create) {}
  virtual ~TIdTCPConnection();
  TIdTCPConnection(const TIdTCPConnection&) = delete;
  TIdTCPConnection& operator=(const TIdTCPConnection&) = delete;

  // The transport; null before the first connect.
  TIdIOHandler* IOHandler() const { return FIOHandler.get(); }
  // Replaces (and closes) the transport; the connection owns the new one.
  virtual void SetIOHandler(std::unique_ptr<TIdIOHandler> handler);

  // Every reply read on the connection is parsed into this object.
  TIdReply& LastCmdResult() const { return *FLastCmdResult; }
  // A second reply object of the same class, for a server's greeting.
  TIdReply& Greeting() const { return *FGreeting; }
  TIdReplyClass ReplyClass() const { return FReplyClass; }

  // True while the transport is open (TIdIOHandler::Connected).
  virtual bool Connected();
  // With `notify_peer`, when still connected, DisconnectNotifyPeer runs first
  // (a protocol's goodbye); the transport is closed in every case, also when
  // the goodbye failed, whose exception then passes on.
  virtual void Disconnect(bool notify_peer = true);

  // Sends `command` as one line (in `encoding`, or the transport's default)
  // and reads the reply; an `expected` code that is not empty and differs
  // from the reply's (ignoring case) raises the reply's error. Returns the
  // reply's code. A command holding CR, LF or NUL is refused with EIdException
  // before anything is sent: it would smuggle a second command onto the wire.
  std::string SendCmd(std::string_view command, std::string_view expected = {},
                      const TIdTextEncoding* encoding = nullptr);
  // The same with numeric codes; -1 accepts any reply.
  virtual std::int32_t SendCmd(std::string_view command, std::int32_t expected,
                               const TIdTextEncoding* encoding = nullptr);

  // GetInternalResponse, then CheckResponse with the reply's code.
  virtual std::string GetResponse(std::string_view expected,
                                  const TIdTextEncoding* encoding = nullptr);
  virtual std::int32_t GetResponse(const std::vector<std::int32_t>& allowed,
                                   const TIdTextEncoding* encoding = nullptr);
  // Reads one complete reply into LastCmdResult: non-empty trimmed lines up to
  // and including an end marker of the reply class. Unless a read limit is
  // already set since the last command, kMaxReplyBytes becomes the transport's
  // read limit, and it stays for what follows the reply.
  virtual void GetInternalResponse(const TIdTextEncoding* encoding = nullptr);
  // An empty `expected` (or an empty `allowed`) accepts every reply.
  virtual std::string CheckResponse(std::string_view response, std::string_view expected);
  virtual std::int32_t CheckResponse(std::int32_t response,
                                     const std::vector<std::int32_t>& allowed);
  // LastCmdResult raises its own error.
  [[noreturn]] virtual void RaiseExceptionForLastCmdResult();
  // Raises an E whose message is LastCmdResult's text.
  template <class E>
  [[noreturn]] void RaiseExceptionForLastCmdResult() {
    throw E(FLastCmdResult->TextAsMessage());
  }

 protected:
  explicit TIdTCPConnection(TIdReplyClass reply_class);

  // Sees each command before it is sent; does nothing here.
  virtual void PrepareCmd(std::string& command);
  // A protocol's goodbye before the transport closes; nothing here.
  virtual void DisconnectNotifyPeer();
  void CheckConnected() const;
  // Closes the transport if there is one; never raises.
  void CloseIOHandler();
  // Drops the transport altogether.
  void ReleaseIOHandler() { FIOHandler.reset(); }

 private:
  void WriteCommand(std::string_view command, const TIdTextEncoding* encoding);

  TIdReplyClass FReplyClass;
  std::unique_ptr<TIdReply> FLastCmdResult;
  std::unique_ptr<TIdReply> FGreeting;
  std::unique_ptr<TIdIOHandler> FIOHandler;
};

}  // namespace kvmail
