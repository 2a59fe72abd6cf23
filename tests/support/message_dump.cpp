/*
 * Renders a received message as one comparable string. DumpMessage writes the header fields, the
 * body lines and each part. Attachment data is read back through AttachmentData and shown escaped
 * by Escaped, or, beyond 80 bytes, as its size and its Sha256Hex digest.
 */
#include "tests/support/message_dump.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

namespace kvmail::testing {

std::string Escaped(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // A backslash is escaped too, so every backslash in the output starts an escape and the
    // rendering stays unambiguous; a tab byte becomes \x09.
    if (byte >= 32 && byte < 127 && c != '\\') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  return out;
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest sets length to the digest size, 32 bytes for SHA-256, which gives 64 hex digits.
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

std::string AttachmentData(TIdAttachment& attachment) {
  // The part is saved into memory, so the bytes compared are exactly what the part yields when
  // read back.
  TIdMemoryStream data;
  attachment.SaveToStream(data);
  return data.Bytes();
}

namespace {

const char* EncodingName(TIdMessageEncoding encoding) {
  switch (encoding) {
    case TIdMessageEncoding::meMIME:
      return "mime";
    case TIdMessageEncoding::mePlainText:
      return "plain";
    case TIdMessageEncoding::meDefault:
      break;
  }
  // meDefault, and any value outside the listed cases, both print "default".
  return "default";
}

void DumpLines(const std::vector<std::string>& lines, std::string& out) {
  for (const std::string& line : lines) out += "| " + line + "\n";
}

}  // namespace

std::string DumpMessage(TIdMessage& message) {
  std::string out;
  out += "subject=" + message.Subject() + "\n";
  out += "type=" + message.ContentType() + " charset=" + message.CharSet() +
         " transfer=" + message.ContentTransferEncoding() +
         " encoding=" + EncodingName(message.Encoding()) +
         " single=" + (message.IsMsgSinglePartMime() ? "1" : "0") + "\n";
  out += "body:\n";
  DumpLines(message.Body(), out);
  TIdMessageParts& parts = message.MessageParts();
  for (int i = 0; i < parts.Count(); ++i) {
    TIdMessagePart& part = parts.Items(i);
    const bool text = part.PartType() == TIdMessagePartType::mptText;
    out += "part " + std::to_string(i) + (text ? " text" : " attachment") +
           " type=" + part.ContentType() + " charset=" + part.CharSet() +
           " transfer=" + part.ContentTransfer() + " parent=" + std::to_string(part.ParentPart()) +
           " name=" + part.FileName() + "\n";
    if (text) {
      DumpLines(static_cast<TIdText&>(part).Body(), out);
    } else {
      const std::string data = AttachmentData(static_cast<TIdAttachment&>(part));
      // Up to 80 bytes are shown whole, so a small difference is readable in a failure message; an
      // 81-byte attachment prints bytes=81 and its digest instead.
      if (data.size() <= 80) {
        out += "  data=" + Escaped(data) + "\n";
      } else {
        out += "  bytes=" + std::to_string(data.size()) + " sha256=" + Sha256Hex(data) + "\n";
      }
    }
  }
  out += "boundaries=" + std::to_string(message.MIMEBoundary().Count()) + "\n";
  return out;
}

}  // namespace kvmail::testing
