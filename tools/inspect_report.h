// What kvmail-inspect reports for one saved message: the decoded Subject,
// From and Date, the parts with their sizes and SHA-256 digests, and the
// journal pieces the Subject would become; and the two renderings of it, text
// for people and one JSON object per line.
//
// InspectFile never raises for a message that cannot be read: the exception
// class and message go into the report. Text fields are UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message/message.h"

namespace kvmail::inspect {

struct PartReport {
  bool text = false;  // else an attachment
  std::string content_type;
  std::string charset;
  std::string filename;
  // Attachments: the decoded bytes in the temporary file. Text parts: the
  // text's lines in UTF-8, each followed by CR LF.
  std::uint64_t bytes = 0;
  std::string sha256;
};

struct ErrorReport {
  std::string exception_class;  // without the namespace
  std::string message;
};

struct MessageReport {
  std::string file;
  std::string subject;
  std::string from;
  std::optional<std::string> date;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"; none for no date
  std::size_t body_lines = 0;
  std::vector<PartReport> parts;
  // Empty when loading failed: the program writes nothing for such a message.
  std::vector<std::string> pieces;
  std::optional<ErrorReport> error;
};

// Loads the file through the in-memory entry (bare LFs served as CR LF, as a
// server sends them) into `message`, which must be cleared afterwards, and
// reports on it. The process must run with TZ set to UTC for the date to be
// UTC: the message object holds local dates.
MessageReport InspectFile(TIdMessage& message, const std::string& path,
                          std::optional<std::string_view> split_mark);

// One line, no line end: {"file":...,"subject":...,"from":...,"date":...,
// "body_lines":...,"parts":[{"kind":"text"|"attachment","content_type":...,
// "charset":...,"filename":...,"bytes":...,"sha256":...}],"pieces":[...],
// "error":null|{"class":...,"message":...}}.
std::string ReportAsJson(const MessageReport& report);
// Several lines, each ending in LF; control characters shown as \xNN.
std::string ReportAsText(const MessageReport& report);

}  // namespace kvmail::inspect
