// The reply parsers over any server lines: the input's first byte picks the
// POP3 format (even) or the numeric format (odd), the rest is split into lines
// at CR LF, LF or CR. The POP3 parser never raises and always ends with one of
// its codes; the numeric one raises only its invalid-code error. Both keep one
// text line per line received, and a reply built back into lines parses to the
// same reply, except where the POP3 parser takes a leading word of a "-ERR"
// text for an enhanced code on the second reading.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "pop3/reply.h"
#include "pop3/reply_pop3.h"

namespace kvmail {
namespace {

std::string_view FirstWord(std::string_view text) { return text.substr(0, text.find(' ')); }

void CheckPOP3(const std::vector<std::string>& lines) {
  const auto reply = TIdReplyPOP3::Create();
  reply->SetFormattedReply(lines);
  const auto& pop3 = static_cast<const TIdReplyPOP3&>(*reply);
  FUZZ_CHECK(reply->Code() == "+OK" || reply->Code() == "-ERR" || reply->Code() == "+");
  FUZZ_CHECK(reply->Text().size() == lines.size());
  FUZZ_CHECK(IsValidEnhancedCode(pop3.EnhancedCode(), false));
  for (const std::string& line : lines) {
    FUZZ_CHECK(reply->IsEndMarker(line) == ParsePOP3ReplyLine(line).end_marker);
  }
  reply->TextAsMessage();

  if (lines.empty() || ParsePOP3ReplyLine(lines.front()).valid_code.empty()) return;
  if (reply->Code() == "-ERR" && pop3.EnhancedCode().empty()) {
    for (const std::string& text : reply->Text()) {
      if (IsValidEnhancedCode(FirstWord(text), false)) return;
    }
  }
  const auto again = TIdReplyPOP3::Create();
  again->SetFormattedReply(reply->FormattedReply());
  FUZZ_CHECK(again->Code() == reply->Code());
  FUZZ_CHECK(again->Text() == reply->Text());
  FUZZ_CHECK(static_cast<const TIdReplyPOP3&>(*again).EnhancedCode() == pop3.EnhancedCode());

  // A copy carries everything over.
  const auto copy = TIdReplyPOP3::Create();
  copy->Assign(*reply);
  FUZZ_CHECK(copy->FormattedReply() == reply->FormattedReply());
}

void CheckRFC(const std::vector<std::string>& lines) {
  const auto reply = TIdReplyRFC::Create();
  try {
    reply->SetFormattedReply(lines);
  } catch (const EIdException&) {
    FUZZ_CHECK(!lines.empty());
    return;
  }
  FUZZ_CHECK(reply->Text().size() == lines.size());
  const std::int32_t numeric = reply->NumericCode();
  FUZZ_CHECK(reply->Code().empty() || (numeric >= 100 && numeric <= 999));
  if (reply->Code().size() != 3) return;
  const auto again = TIdReplyRFC::Create();
  again->SetFormattedReply(reply->FormattedReply());
  FUZZ_CHECK(again->Code() == reply->Code());
  FUZZ_CHECK(again->Text() == reply->Text());
}

}  // namespace
}  // namespace kvmail

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvmail;
  fuzz::FuzzInput input(data, size);
  const bool numeric = (input.Byte() & 1) != 0;
  const std::vector<std::string> lines = SplitLines(input.Rest());
  if (numeric) {
    CheckRFC(lines);
  } else {
    CheckPOP3(lines);
  }
  return 0;
}
