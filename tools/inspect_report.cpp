/*
 * Loads a message file, records its subject, sender, UTC date and body line count, builds one part
 * report with a streamed SHA-256 and byte count per part, and splits the subject into journal
 * pieces. Reading stops at nothing: the first exception becomes the report's error, and parts that
 * can still be read are still reported. ReportAsJson and ReportAsText then render one
 * MessageReport as a single JSON line or as indented text. Both pass every string through
 * SanitizeUtf8 and escape control characters.
 */
#include "tools/inspect_report.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "app/journal_pieces.h"
#include "headers/internet_date.h"
#include "platform/digest.h"
#include "platform/utf8.h"

namespace kvmail::inspect {
namespace {

// SHA-256 fed piece by piece, so an attachment is never read whole, with the
// count of bytes fed.
class Sha256 {
 public:
  // count_ sums the bytes passed in, so Count equals the length of everything hashed.
  void Update(std::string_view bytes) {
    digest_.Update(bytes);
    count_ += bytes.size();
  }
  std::string HexDigest() { return digest_.HexDigest(); }
  std::uint64_t Count() const { return count_; }

 private:
  TIdDigest digest_ = TIdDigest::SHA256();
  std::uint64_t count_ = 0;
};

// Text parts are hashed line by line with CR LF after each line, so bytes counts two more per line
// than the text. Attachments are read through their load stream in 64 KiB chunks.
PartReport ReportPart(TIdMessagePart& part) {
  PartReport report;
  report.content_type = part.ContentType();
  report.charset = part.CharSet();
  report.filename = part.FileName();
  Sha256 sha;
  if (part.PartType() == TIdMessagePartType::mptText) {
    report.text = true;
    for (const std::string& line : static_cast<TIdText&>(part).Body()) {
      sha.Update(line);
      sha.Update("\r\n");
    }
  } else {
    auto& attachment = static_cast<TIdAttachment&>(part);
    TIdStream& stream = attachment.OpenLoadStream();
    try {
      char buffer[65536];
      while (const std::size_t n = stream.Read(buffer, sizeof buffer)) sha.Update({buffer, n});
    } catch (...) {
      // The load stream is closed on both the failing and the normal path, and the exception is
      // rethrown for InspectFile to record.
      attachment.CloseLoadStream();
      throw;
    }
    attachment.CloseLoadStream();
  }
  report.bytes = sha.Count();
  report.sha256 = sha.HexDigest();
  return report;
}

// Zero, or a value that DecodeDateTime cannot split, gives no date. Otherwise the parts are
// formatted as-is with a Z suffix, e.g. 2024-03-05T08:14:00Z.
std::optional<std::string> UtcDate(TDateTime date) {
  if (date == 0) return std::nullopt;
  const std::optional<TDateTimeParts> parts = DecodeDateTime(date);
  if (!parts) return std::nullopt;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts->Year, parts->Month,
                parts->Day, parts->Hour, parts->Minute, parts->Second);
  return text;
}

// Demangles the dynamic type's name, falls back to the raw name on failure, and keeps only what
// follows the last "::", e.g. "a::b::Name" gives "Name".
std::string ClassName(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  // __cxa_demangle returns malloc'ed memory, so it is released with std::free.
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  if (const std::size_t colon = name.rfind("::"); colon != std::string::npos) {
    name.erase(0, colon + 2);
  }
  return name;
}

void AppendJsonString(std::string& out, std::string_view text) {
  // Invalid UTF-8 (a file name from the command line, say) becomes U+FFFD, so
  // the line is always valid JSON.
  const std::string valid = SanitizeUtf8(text);
  out += '"';
  for (const char c : valid) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned char>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// For the terminal: control characters (an escape sequence in a Subject
// could drive it) shown as \xNN, invalid UTF-8 as U+FFFD.
std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : SanitizeUtf8(text)) {
    // The same bytes as in JSON are escaped, but in \xNN form, e.g. ESC becomes \x1B.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

MessageReport InspectFile(TIdMessage& message, const std::string& path,
                          std::optional<std::string_view> split_mark) {
  MessageReport report;
  report.file = path;
  try {
    message.LoadFromFile(path, false, TIdLineEnds::leCRLF);
  } catch (const std::exception& e) {
    // The load error is recorded and the headers are still read below.
    report.error = ErrorReport{ClassName(e), e.what()};
  }
  // After a failure the message holds what was read up to it: shown, since
  // it tells how far reading got.
  report.subject = message.Subject();
  report.from = message.FromList().EMailAddresses();
  report.date = UtcDate(message.Date());
  report.body_lines = message.Body().size();
  // A part that throws is left out of parts, while later parts are still tried. Only the first
  // error, from loading or from any part, is kept.
  for (int i = 0; i < message.MessageParts().Count(); ++i) {
    try {
      report.parts.push_back(ReportPart(message.MessageParts().Items(i)));
    } catch (const std::exception& e) {
      if (!report.error) report.error = ErrorReport{ClassName(e), e.what()};
    }
  }
  // Pieces are produced only when no error occurred, so a failed file shows an empty pieces array.
  if (!report.error) {
    // Without --split the empty mark is passed, and the plain.eml case in the tests yields one
    // piece.
    for (const std::string& piece : SplitSubject(report.subject, split_mark.value_or(""))) {
      report.pieces.push_back(JournalPiece(piece));
    }
  }
  return report;
}

// Writes the keys in a fixed order, with no blanks and no newline; the caller ends the line.
std::string ReportAsJson(const MessageReport& report) {
  std::string out = "{\"file\":";
  AppendJsonString(out, report.file);
  out += ",\"subject\":";
  AppendJsonString(out, report.subject);
  out += ",\"from\":";
  AppendJsonString(out, report.from);
  out += ",\"date\":";
  if (report.date) {
    AppendJsonString(out, *report.date);
  } else {
    out += "null";
  }
  out += ",\"body_lines\":" + std::to_string(report.body_lines);
  out += ",\"parts\":[";
  for (std::size_t i = 0; i < report.parts.size(); ++i) {
    const PartReport& part = report.parts[i];
    if (i > 0) out += ',';
    out += part.text ? "{\"kind\":\"text\"" : "{\"kind\":\"attachment\"";
    out += ",\"content_type\":";
    AppendJsonString(out, part.content_type);
    out += ",\"charset\":";
    AppendJsonString(out, part.charset);
    out += ",\"filename\":";
    AppendJsonString(out, part.filename);
    out += ",\"bytes\":" + std::to_string(part.bytes);
    out += ",\"sha256\":\"" + part.sha256 + "\"}";
  }
  out += "],\"pieces\":[";
  for (std::size_t i = 0; i < report.pieces.size(); ++i) {
    if (i > 0) out += ',';
    AppendJsonString(out, report.pieces[i]);
  }
  out += "],\"error\":";
  if (report.error) {
    out += "{\"class\":";
    AppendJsonString(out, report.error->exception_class);
    out += ",\"message\":";
    AppendJsonString(out, report.error->message);
    out += '}';
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

std::string ReportAsText(const MessageReport& report) {
  // Appended piece by piece: GCC 12 warns falsely about "literal" + string.
  std::string out = Printable(report.file);
  out.append("\n");
  // The Error line comes right after the file name, so it appears before the partial fields.
  if (report.error) {
    out.append("  Error:   ").append(Printable(report.error->exception_class)).append(": ");
    out.append(Printable(report.error->message)).append("\n");
  }
  out.append("  Subject: ").append(Printable(report.subject)).append("\n");
  out.append("  From:    ").append(Printable(report.from)).append("\n");
  // The date is built by snprintf from digits and fixed characters, so it is not passed through
  // Printable.
  out.append("  Date:    ").append(report.date ? *report.date : "(none)").append("\n");
  out.append("  Body:    ").append(std::to_string(report.body_lines)).append(" lines\n");
  for (std::size_t i = 0; i < report.parts.size(); ++i) {
    const PartReport& part = report.parts[i];
    out.append("  Part ").append(std::to_string(i)).append(":  ");
    out.append(part.text ? "text" : "attachment").append(", ");
    out.append(Printable(part.content_type.empty() ? "(no type)" : part.content_type));
    if (!part.charset.empty()) out.append("; charset=").append(Printable(part.charset));
    if (!part.filename.empty()) out.append(", \"").append(Printable(part.filename)).append("\"");
    out.append(", ").append(std::to_string(part.bytes)).append(" bytes, sha256 ");
    out.append(part.sha256).append("\n");
  }
  // As in JSON, a report with an error has no Pieces line at all.
  if (!report.error) {
    out.append("  Pieces:  ");
    for (std::size_t i = 0; i < report.pieces.size(); ++i) {
      if (i > 0) out.append(" | ");
      out.append("\"").append(Printable(report.pieces[i])).append("\"");
    }
    out.append("\n");
  }
  return out;
}

}  // namespace kvmail::inspect
