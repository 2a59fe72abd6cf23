// Address field values: any text read as one item and as a list raises
// nothing and keeps no empty entry among several. Where writing is meant to be
// stable (every domain free of specials, blanks and controls, so the text
// written reads back as the same entries), writing a list that was read and
// reading it again is a fixed point: a second round changes nothing. The
// input's first byte, when odd, also builds a list of items from the lines of
// the rest (name, then address) and checks that its written text reads back
// as the same items.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/header_properties.h"
#include "headers/email_address.h"
#include "platform/strings.h"

namespace kvmail {
namespace {

using fuzz::PlainDomains;

void CheckFieldValue(std::string_view value) {
  const TIdEMailAddressItem item(value);
  (void)item.Text();
  (void)item.Domain();
  (void)item.User();

  TIdEMailAddressList list;
  list.SetEMailAddresses(value);
  const std::string text = list.EMailAddresses();
  if (list.Count() > 1) {
    for (int i = 0; i < list.Count(); ++i) FUZZ_CHECK(!Trim(list.GetItem(i).Text()).empty());
  }
  std::vector<std::string> domains;
  list.GetDomains(domains);
  list.SortByDomain();
  if (!PlainDomains(list)) return;
  TIdEMailAddressList again;
  again.SetEMailAddresses(text);
  TIdEMailAddressList third;
  third.SetEMailAddresses(again.EMailAddresses());
  FUZZ_CHECK(third.EMailAddresses() == again.EMailAddresses());
}

// Lines of `text` taken in pairs as name and address. A domain with specials
// or blanks has no written form that reads back, so such an address is left
// out, as are names and addresses with controls or with blanks at either end
// (the reader trims them, also inside a quoted local part), and names with a
// run of spaces, which are written unquoted and read as one space.
void CheckBuiltList(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  const auto has_control = [](std::string_view s) {
    for (const char c : s) {
      if (static_cast<unsigned char>(c) < 32 || c == 127) return true;
    }
    return false;
  };
  TIdEMailAddressList list;
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
    const std::string_view name = lines[i];
    const std::string_view address = lines[i + 1];
    if (has_control(name) || has_control(address) || address.empty()) continue;
    if (Trim(name) != name || Trim(address) != address) continue;
    if (name.find("  ") != std::string_view::npos) continue;  // a plain name's blanks fold
    TIdEMailAddressItem& item = list.Add();
    item.SetName(name);
    item.SetAddress(address);
    if (Trim(item.User()) != item.User()) list.Delete(list.Count() - 1);
  }
  if (list.Count() == 0 || !PlainDomains(list)) return;
  TIdEMailAddressList back;
  back.SetEMailAddresses(list.EMailAddresses());
  FUZZ_CHECK(back.Count() == list.Count());
  for (int n = 0; n < list.Count(); ++n) {
    const TIdEMailAddressItem& sent = list.GetItem(n);
    FUZZ_CHECK(back.GetItem(n).Address() == sent.Address());
    FUZZ_CHECK(back.GetItem(n).Name() ==
               (SameText(sent.Name(), sent.Address()) ? "" : sent.Name()));
  }
}

}  // namespace
}  // namespace kvmail

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvmail;
  fuzz::FuzzInput input(data, size);
  const bool build = (input.Byte() & 1) != 0;
  CheckFieldValue(input.Rest());
  if (build) CheckBuiltList(input.Rest());
  return 0;
}
