// A message rendered as text for the whole-message tests: the fields reception
// fills, the body lines and every part, attachment data included (escaped, or
// as size and SHA-256 when long), so that one string compares a whole result.
#pragma once

#include <string>
#include <string_view>

#include "message/message.h"

namespace kvmail::testing {

// Bytes with every byte outside printable ASCII (and "\") written as \xNN.
std::string Escaped(std::string_view bytes);

// Lowercase hexadecimal SHA-256 of the bytes.
std::string Sha256Hex(std::string_view bytes);

// The data of an attachment part, read back from its file.
std::string AttachmentData(TIdAttachment& attachment);

// Not const: attachment data is read back through the part's load stream.
// Every line of the rendering ends with "\n":
//   subject=...
//   type=... charset=... transfer=... encoding=mime|plain|default single=0|1
//   body:            (followed by one "| line" per Body line)
//   part N text|attachment type=... charset=... transfer=... parent=P name=...
//     text parts: one "| line" per Body line; attachments: "data=..." (escaped,
//     up to 80 bytes) or "bytes=N sha256=..."
//   boundaries=N     (entries left on the boundary stack)
std::string DumpMessage(TIdMessage& message);

}  // namespace kvmail::testing
