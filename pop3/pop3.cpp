/*
 * Runs a POP3 session on top of the TLS-capable client. Connect clears the per-session state,
 * opens the connection (the base class runs the implicit TLS handshake), reads the greeting, keeps
 * its APOP time stamp and queries the capabilities. If AutoLogin is set, it then logs in. The
 * capability list filled by CAPA is what SupportsTLS reads when Login asks StartTLSBeforeLogin
 * whether to send STLS. Commands whose refusal is normal call SendCmd without an expected code and
 * compare the returned code. Multi-line bodies are read through the IOHandler after a "+OK", with
 * the read limit set first for message transfers.
 */
#include "pop3/pop3.h"

#include <limits>
#include <memory>
#include <optional>

#include "platform/digest.h"
#include "platform/net_errors.h"
#include "platform/strings.h"
#include "platform/text_encoding.h"

namespace kvmail {
namespace {

constexpr std::string_view kOK = "+OK";

// Reply text comes without its status code, so "+OK 2 320" yields "2 320"; a reply with no text
// yields an empty string.
std::string FirstTextLine(const TIdReply& reply) {
  return reply.Text().empty() ? std::string() : reply.Text().front();
}

// The time stamp of an APOP greeting: from the first "<" through the first ">"
// after it; empty when either is missing.
std::string APOPTimeStamp(std::string_view greeting) {
  const std::size_t open = greeting.find('<');
  if (open == std::string_view::npos) return {};
  // The search for '>' starts at the '<', so a '>' earlier in the greeting is ignored. For
  // example, "ready <12.34@x> now" gives "<12.34@x>", brackets included.
  const std::size_t close = greeting.find('>', open);
  if (close == std::string_view::npos) return {};
  return std::string(greeting.substr(open, close - open + 1));
}

}  // namespace

std::string APOPDigest(std::string_view time_stamp, std::string_view password) {
  try {
    // A failure of the digest layer is replaced by one fixed message.
    return TIdDigest::MD5().Update(time_stamp).Update(password).HexDigest();
  } catch (const EIdException&) {
    throw EIdException("MD5 is not available for the APOP digest.");
  }
}

TIdPOP3::TIdPOP3()
    : TIdMessageClient(&TIdReplyPOP3::Create, kPOP3DefaultPort, kPOP3ImplicitTLSPort) {}

void TIdPOP3::SetAuthType(TIdPOP3AuthenticationType value) {
  // The throw comes before the assignment, so the previous method stays.
  if (value == TIdPOP3AuthenticationType::patSASL) throw EIdSASLNotAvailable();
  FAuthType = value;
}

bool TIdPOP3::SupportsTLS() const {
  for (const std::string& line : FCapabilities) {
    // The line is trimmed and compared without regard to case, so " stls " matches but "STLS x"
    // does not.
    if (SameText(Trim(line), "STLS")) return true;
  }
  return false;
}

void TIdPOP3::Connect() {
  // Checked before the reset below, so that a refused second Connect leaves
  // the open session and everything known about it as it was.
  if (Connected()) throw EIdAlreadyConnected();
  // Cleared before connecting, so a greeting without a time stamp cannot reuse the previous
  // session's token.
  FHasAPOP = false;
  FHasCAPA = false;
  FAPOPToken.clear();
  TIdExplicitTLSClient::Connect();
  // Covers every step after the TCP connect. Disconnect(false) closes the connection and the
  // original exception is rethrown.
  try {
    GetResponse(kOK);
    FAPOPToken = APOPTimeStamp(FirstTextLine(LastCmdResult()));
    FHasAPOP = !FAPOPToken.empty();
    // The result is ignored; a "-ERR" only leaves the capabilities empty.
    CAPA();
    if (FAutoLogin) Login();
  } catch (...) {
    Disconnect(false);
    throw;
  }
}

void TIdPOP3::Login() {
  // The account travels as UTF-8: an ASCII-only rendering would turn every
  // non-ASCII letter into "?" and lock such a user out for good.
  const TIdTextEncoding* utf8 = &UTF8Encoding();
  // Without an upgrade, the capabilities from Connect's query stand.
  if (StartTLSBeforeLogin("STLS", kOK)) CAPA();
  switch (FAuthType) {
    case TIdPOP3AuthenticationType::patUserPass:
      SendCmd("USER " + FUsername, kOK, utf8);
      SendCmd("PASS " + FPassword, kOK, utf8);
      break;
    case TIdPOP3AuthenticationType::patAPOP:
      // Raised before any credential has been sent.
      if (!FHasAPOP) throw EIdDoesNotSupportAPOP();
      SendCmd("APOP " + FUsername + " " + APOPDigest(FAPOPToken, FPassword), kOK, utf8);
      break;
    // Only reachable as a guard: SetAuthType never stores patSASL.
    case TIdPOP3AuthenticationType::patSASL:
      throw EIdSASLNotAvailable();
  }
}

bool TIdPOP3::CAPA() {
  FCapabilities.clear();
  // Without an expected code, SendCmd returns the code instead of raising on "-ERR".
  const bool ok = SendCmd("CAPA") == kOK;
  // The listing is read only after "+OK"; a "-ERR" reply has no listing to read.
  if (ok) IOHandler()->Capture(FCapabilities);
  // Taken from the lines, so a "+OK" with an empty listing still gives false.
  FHasCAPA = !FCapabilities.empty();
  return ok;
}

std::int32_t TIdPOP3::CheckMessages() {
  SendCmd("STAT", kOK);
  const std::string line = FirstTextLine(LastCmdResult());
  if (line.empty()) return 0;
  // The count is the word before the first space; a reply without a space
  // has no count word and does not convert.
  const std::size_t space = line.find(' ');
  const std::string_view count =
      space == std::string::npos ? std::string_view() : std::string_view(line).substr(0, space);
  return StrToInt(Trim(count));
}

std::int32_t TIdPOP3::RetrieveMsgSize(std::int32_t message_number) {
  SendCmd("LIST " + std::to_string(message_number), kOK);
  const std::string line = FirstTextLine(LastCmdResult());
  if (line.empty()) return -1;
  const std::size_t space = line.find(' ');
  if (space == std::string::npos) return -1;
  const std::string_view rest = std::string_view(line).substr(space + 1);
  // The size word ends at the next space. For "3 120" it is "120"; for "3 99999999999" TryStrToInt
  // fails, the word is all digits, and INT32_MAX is returned.
  const std::string_view word = Trim(rest.substr(0, rest.find(' ')));
  if (const std::optional<std::int32_t> size = TryStrToInt(word)) return *size;
  // A size beyond 32 bits is still a size, and far over any limit a caller
  // keeps: read as unknown (-1) it would count as small and be downloaded.
  const std::string_view digits = word.starts_with('+') ? word.substr(1) : word;
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return -1;
}

bool TIdPOP3::Delete(std::int32_t message_number) {
  return SendCmd("DELE " + std::to_string(message_number)) == kOK;
}

bool TIdPOP3::Retrieve(std::int32_t message_number, TIdMessage& message) {
  // Returns before Clear, so a refused RETR leaves `message` untouched.
  if (SendCmd("RETR " + std::to_string(message_number)) != kOK) return false;
  IOHandler()->SetReadLimit(FMaxMessageBytes);
  message.Clear();
  // An empty result means the header stopped at the blank line rather than at the end mark, so the
  // body follows, up to the "." line.
  if (ReadMessageHeader(message).empty()) ReadMessageBody(message, ".");
  return true;
}

bool TIdPOP3::RetrieveHeader(std::int32_t message_number, TIdMessage& message) {
  message.Clear();
  // SendCmd raises on refusal, so the message is already cleared by then and the function never
  // returns false.
  SendCmd("TOP " + std::to_string(message_number) + " 0", kOK);
  IOHandler()->SetReadLimit(FMaxMessageBytes);
  ReadMessageHeader(message, ".");
  return true;
}

void TIdPOP3::KeepAlive() { SendCmd("NOOP", kOK); }

bool TIdPOP3::Reset() { return SendCmd("RSET") == kOK; }

bool TIdPOP3::RetrieveRaw(std::int32_t message_number, std::vector<std::string>& lines) {
  lines.clear();
  if (SendCmd("RETR " + std::to_string(message_number)) != kOK) return false;
  IOHandler()->SetReadLimit(FMaxMessageBytes);
  // Read with the eight-bit encoding, unlike the default that CAPA and LIST use.
  IOHandler()->Capture(lines, &EightBitEncoding());
  return true;
}

bool TIdPOP3::RetrieveRaw(std::int32_t message_number, TIdStream& destination) {
  if (SendCmd("RETR " + std::to_string(message_number)) != kOK) return false;
  IOHandler()->SetReadLimit(FMaxMessageBytes);
  IOHandler()->Capture(destination, &EightBitEncoding());
  return true;
}

std::int64_t TIdPOP3::RetrieveMailBoxSize() {
  try {
    // A refused LIST or a read failure is caught below as -1. No read limit is set for this
    // listing.
    SendCmd("LIST", kOK);
    std::vector<std::string> listing;
    IOHandler()->Capture(listing);
    std::int64_t total = 0;
    for (const std::string& line : listing) {
      const std::size_t space = line.find(' ');
      if (space == std::string::npos) continue;
      const std::string_view rest = std::string_view(line).substr(space + 1);
      // A size word that does not convert counts as 0. For example, "1 120" and "2 200" give a
      // total of 320.
      total += StrToIntDef(rest.substr(0, rest.find(' ')), 0);
    }
    return total;
  } catch (const EIdException&) {
    return -1;
  }
}

bool TIdPOP3::UIDL(std::vector<std::string>& lines, std::int32_t message_number) {
  lines.clear();
  // The single form's reply, for example "1 abc", is kept whole as one line.
  if (message_number >= 0) {
    if (SendCmd("UIDL " + std::to_string(message_number)) != kOK) return false;
    lines.push_back(FirstTextLine(LastCmdResult()));
    return true;
  }
  if (SendCmd("UIDL") != kOK) return false;
  IOHandler()->Capture(lines, &EightBitEncoding());
  return true;
}

bool TIdPOP3::Top(std::int32_t message_number, std::vector<std::string>& lines,
                  std::int32_t line_count) {
  lines.clear();
  // RFC 1939 requires both arguments; "TOP n 0" asks for the header alone.
  const std::string command =
      "TOP " + std::to_string(message_number) + " " + std::to_string(line_count);
  if (SendCmd(command) != kOK) return false;
  IOHandler()->SetReadLimit(FMaxMessageBytes);
  IOHandler()->Capture(lines, &EightBitEncoding());
  return true;
}

// Expects "+OK" and raises on a refusal.
void TIdPOP3::DisconnectNotifyPeer() { SendCmd("QUIT", kOK); }

}  // namespace kvmail
