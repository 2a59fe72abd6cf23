// TIdPOP3: the POP3 session (RFC 1939 with the CAPA query of RFC 2449). Connect
// reads the greeting, queries the capabilities and logs in; the operations send
// one command each with the POP3 reply format.
//
// Failure channel: refusals that belong to normal flow (CAPA, DELE, RSET, RETR,
// UIDL, TOP) return false; a refused greeting, USER, PASS, APOP, STAT, LIST n,
// NOOP or QUIT raises EIdReplyPOP3Error with the server's text; transport
// failures pass on unchanged. A failed Connect closes the connection without
// QUIT; after other failures the connection stays open for the caller. A reply
// over kMaxReplyBytes, or a message over MaxMessageBytes, raises
// EIdReadLimitExceeded with the connection closed.
//
// Retrieve and RetrieveHeader read a message into a message object through
// message reception, which TIdPOP3 inherits from TIdMessageClient.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "message/message.h"
#include "message/message_client.h"
#include "platform/byte_stream.h"
#include "pop3/reply_pop3.h"

namespace kvmail {

enum class TIdPOP3AuthenticationType { patUserPass, patAPOP, patSASL };

inline constexpr std::uint16_t kPOP3DefaultPort = 110;
// POP3 over implicit TLS (RFC 8314).
inline constexpr std::uint16_t kPOP3ImplicitTLSPort = 995;
// Bytes one message may bring after RETR or TOP, end line included: above
// what mail providers accept even base64-encoded, and a bound on a message
// that never ends, whose lines would otherwise grow the message without limit
// and never let the read time-out run out.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;

class EIdDoesNotSupportAPOP : public EIdException {
 public:
  EIdDoesNotSupportAPOP() : EIdException("Server do not support APOP (no timestamp)") {}
};

// Raised when SASL login is chosen: no SASL mechanism is available.
class EIdSASLNotAvailable : public EIdException {
 public:
  EIdSASLNotAvailable() : EIdException("SASL login is not available.") {}
};

class TIdPOP3 : public TIdMessageClient {
 public:
  TIdPOP3();

  TIdPOP3AuthenticationType AuthType() const { return FAuthType; }
  // patSASL raises EIdSASLNotAvailable and keeps the previous method.
  void SetAuthType(TIdPOP3AuthenticationType value);
  bool AutoLogin() const { return FAutoLogin; }
  void SetAutoLogin(bool value) { FAutoLogin = value; }
  // Sent as UTF-8 bytes, so letters beyond ASCII reach the server intact.
  const std::string& Username() const { return FUsername; }
  void SetUsername(const std::string& value) { FUsername = value; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& value) { FPassword = value; }

  // The last greeting carried an APOP time stamp ("<...>").
  bool HasAPOP() const { return FHasAPOP; }
  // Bytes one message may bring after RETR or TOP (kMaxMessageBytes unless
  // changed); beyond them EIdReadLimitExceeded, with the connection closed.
  std::size_t MaxMessageBytes() const { return FMaxMessageBytes; }
  void SetMaxMessageBytes(std::size_t bytes) { FMaxMessageBytes = bytes; }

  // The last CAPA query returned at least one line.
  bool HasCAPA() const { return FHasCAPA; }
  const std::vector<std::string>& Capabilities() const { return FCapabilities; }
  // "STLS" is among the capabilities.
  bool SupportsTLS() const override;

  // Opens the connection (with utUseImplicitTLS, encrypted from the first
  // byte), reads the greeting (expects "+OK"), notes its APOP time stamp, runs
  // CAPA and, with AutoLogin, Login. When any step after the TCP connect
  // fails, the connection is closed without QUIT and the failure passes on.
  void Connect() override;
  // USER and PASS, or APOP (EIdDoesNotSupportAPOP without a time stamp).
  // First, as UseTLS asks, STLS and the handshake (TIdExplicitTLSClient), and
  // after them CAPA again, since capabilities learnt in clear may have been
  // tampered with (RFC 2595); no credential goes out before.
  virtual void Login();
  // Fills Capabilities; true on "+OK". "-ERR" leaves the list empty.
  bool CAPA();
  // STAT: the message count.
  std::int32_t CheckMessages();
  // LIST n: the size in bytes; INT32_MAX for a size of more digits than 32
  // bits hold; -1 when the reply has no size or it does not convert.
  std::int32_t RetrieveMsgSize(std::int32_t message_number);
  bool Delete(std::int32_t message_number);
  // RETR n: false when refused, and then `message` still holds what it held.
  // Otherwise the message is cleared and filled with the header block and,
  // when the header ended with an empty line, the body; true. Reception's
  // failures pass on, and the rest of the message stays on the connection.
  bool Retrieve(std::int32_t message_number, TIdMessage& message);
  // TOP n 0, expecting "+OK": the message is cleared first, then its header
  // block is read. Always true.
  bool RetrieveHeader(std::int32_t message_number, TIdMessage& message);
  // NOOP.
  void KeepAlive();
  // RSET.
  bool Reset();
  // RETR n: the message's lines (dot rule applied, 8-bit) replace `lines`, or
  // go to `destination` as bytes, each line followed by CR LF.
  bool RetrieveRaw(std::int32_t message_number, std::vector<std::string>& lines);
  bool RetrieveRaw(std::int32_t message_number, TIdStream& destination);
  // LIST: the sum of the sizes in the listing; -1 on any failure.
  std::int64_t RetrieveMailBoxSize();
  // UIDL: the listing replaces `lines`; with a message number (0 or more),
  // UIDL n and the reply's single line.
  bool UIDL(std::vector<std::string>& lines, std::int32_t message_number = -1);
  // TOP n count: the header block and the first `line_count` body lines.
  bool Top(std::int32_t message_number, std::vector<std::string>& lines,
           std::int32_t line_count = 0);

 protected:
  // QUIT, expecting "+OK".
  void DisconnectNotifyPeer() override;

 private:
  TIdPOP3AuthenticationType FAuthType = TIdPOP3AuthenticationType::patUserPass;
  bool FAutoLogin = true;
  std::size_t FMaxMessageBytes = kMaxMessageBytes;
  std::string FUsername;
  std::string FPassword;
  bool FHasAPOP = false;
  std::string FAPOPToken;
  bool FHasCAPA = false;
  std::vector<std::string> FCapabilities;
};

// The APOP digest: lower-case hexadecimal MD5 of the time stamp followed by
// the password's UTF-8 bytes.
std::string APOPDigest(std::string_view time_stamp, std::string_view password);

}  // namespace kvmail
