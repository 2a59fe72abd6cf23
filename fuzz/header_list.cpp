// The header block and the parameter functions over any text. The input's
// first byte picks the quoting type, the second the fold length; the rest is a
// header block (lines at LF, a CR before it removed, as the transport hands
// them over) and, after a NUL byte, a value to store. Checked: reading any
// block raises nothing; folding a stored value loses nothing but blanks;
// WrapHeaderLine's inserted breaks are all it adds; parameters read back, the
// ones removed are gone, comma items are trimmed and non-empty, and a main
// item with "/" matches itself as a media type.
#include "headers/header_list.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/header_properties.h"
#include "headers/header_params.h"
#include "platform/strings.h"
#include "platform/utf8.h"

namespace kvmail {
namespace {

constexpr TIdHeaderQuotingType kQuoting[] = {
    TIdHeaderQuotingType::QuotePlain, TIdHeaderQuotingType::QuoteRFC822,
    TIdHeaderQuotingType::QuoteMIME, TIdHeaderQuotingType::QuoteHTTP};

using fuzz::HasControlOtherThanTab;
using fuzz::WithoutControlsAndBlanks;

void ReadEveryField(const TIdHeaderList& list) {
  std::set<std::string> seen;
  for (int i = 0; i < list.Count(); ++i) {
    const std::string name = list.GetName(i);
    if (!seen.insert(LowerCase(name)).second) continue;
    const std::string value = list.GetValue(name);
    FUZZ_CHECK(Trim(value) == value);
    list.GetParam(name, "charset");
    list.GetAllParams(name);
    // Line i is the first with this name. Extract takes whole fields, GetValue
    // that line, so they agree unless the line continues a field.
    std::vector<std::string> values;
    list.Extract(name, &values);
    const std::string& line = list.Strings(i);
    if (!line.starts_with(' ') && !line.starts_with('\t')) {
      FUZZ_CHECK(!values.empty() && values.front() == value);
    }
  }
  std::vector<std::string> all;
  list.ConvertToStdValues(all);
}

void CheckParams(std::string_view value, TIdHeaderQuotingType quoting) {
  std::vector<std::string> params;
  SplitHeaderParams(value, params, quoting);
  for (const std::string& entry : params) {
    const std::size_t eq = entry.find('=');
    FUZZ_CHECK(eq != std::string::npos && eq > 0 && eq + 1 < entry.size());
  }
  // Only the first of several parameters of one name is removed, so the
  // check needs a value that has at most one.
  std::size_t charsets = 0;
  for (const std::string& entry : params) charsets += StartsText("charset=", entry) ? 1 : 0;
  std::string old_value;
  const std::string rebuilt = RemoveHeaderParam(value, "charset", quoting, &old_value);
  FUZZ_CHECK(old_value == GetHeaderParamValue(value, "charset", quoting));
  if (charsets <= 1) FUZZ_CHECK(GetHeaderParamValue(rebuilt, "charset", quoting).empty());
}

void CheckMediaType(std::string_view value) {
  const std::string main = GetHeaderMainItem(value);
  FUZZ_CHECK(Trim(main) == main);
  FUZZ_CHECK(HeaderMainItemIs(value, main));
  const std::size_t slash = main.find('/');
  if (slash == std::string::npos) return;
  FUZZ_CHECK(HeaderHasMediaType(value, main));
  if (slash > 0) FUZZ_CHECK(HeaderHasMediaType(value, main.substr(0, slash)));
  const std::string_view wanted[] = {"x-none/x-none", main};
  FUZZ_CHECK(HeaderHasAnyMediaType(value, std::span<const std::string_view>(wanted)));
}

void CheckWrap(std::string_view value, int max_col) {
  const std::string wrapped = WrapHeaderLine(value, "\r\n ", "\t ,", max_col);
  if (IsValidUtf8(value)) FUZZ_CHECK(IsValidUtf8(wrapped));
  if (value.find('\r') != std::string_view::npos) return;
  std::string unwrapped = wrapped;
  for (std::size_t at; (at = unwrapped.find("\r\n ")) != std::string::npos;) unwrapped.erase(at, 3);
  FUZZ_CHECK(unwrapped == value);
}

}  // namespace
}  // namespace kvmail

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvmail;
  fuzz::FuzzInput input(data, size);
  const TIdHeaderQuotingType quoting = kQuoting[input.Byte() % 4];
  const int fold_length = 1 + input.Byte() % 100;
  const std::string_view rest = input.Rest();
  const std::size_t nul = rest.find('\0');
  const std::string_view block = rest.substr(0, nul);
  const std::string_view value = nul == std::string_view::npos ? "" : rest.substr(nul + 1);

  TIdHeaderList list(quoting);
  list.SetFoldLength(fold_length);
  for (std::size_t start = 0; start <= block.size();) {
    const std::size_t end = std::min(block.find('\n', start), block.size());
    std::string_view line = block.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    list.Add(std::string(line));
    start = end + 1;
  }
  ReadEveryField(list);

  // An empty value deletes the field instead (and a later one may show).
  if (!value.empty() && !HasControlOtherThanTab(value)) {
    list.SetValue("Subject", value);
    FUZZ_CHECK(WithoutControlsAndBlanks(list.GetValue("Subject")) ==
               WithoutControlsAndBlanks(value));
    ReadEveryField(list);
  }
  list.SetParam("Content-Type", "boundary", value);
  list.SetAllParams("Content-Disposition", value);

  for (const TIdHeaderQuotingType q : kQuoting) CheckParams(value, q);
  // Any text set as a parameter value reads back, trimmed.
  const std::string with_param =
      ReplaceHeaderParam("text/plain; a=b", "x", value, TIdHeaderQuotingType::QuoteMIME);
  FUZZ_CHECK(GetHeaderParamValue(with_param, "x", TIdHeaderQuotingType::QuoteMIME) == Trim(value));
  CheckMediaType(value);
  std::vector<std::string> items;
  SplitCommaList(items, value);
  for (const std::string& item : items) FUZZ_CHECK(!item.empty() && Trim(item) == item);
  BracketMessageId(value);
  CheckWrap(value, fold_length);
  return 0;
}
