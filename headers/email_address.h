// E-mail addresses: one address item (a display name and an address) and the
// list of items an address field such as From, To or Cc holds, with the reader
// and writer of their header text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvmail {

// One address with its display name. Reading Text formats the item for a
// header; writing Text parses one address in any of the forms mailers write
// (bare, angle-bracketed, with a quoted or plain name, with comments). Parsing
// never raises: characters it does not expect end up in the name or the
// address.
class TIdEMailAddressItem {
 public:
  TIdEMailAddressItem() = default;
  explicit TIdEMailAddressItem(std::string_view text) { SetText(text); }

  // Copies the address and the name of source.
  void Assign(const TIdEMailAddressItem& source);

  // The address as local part, "@" and domain, without angle brackets.
  const std::string& Address() const { return FAddress; }
  void SetAddress(std::string_view address) { FAddress = address; }
  // The display name, unquoted and unescaped.
  const std::string& Name() const { return FName; }
  void SetName(std::string_view name) { FName = name; }

  // "Name <user@domain>", with the name in double quotes when it holds
  // characters outside letters, digits, space and the atom specials, and the
  // local part quoted when it needs it. Empty for an empty item.
  std::string Text() const;
  void SetText(std::string_view text);

  // The text after the last "@" of the address; empty without one.
  std::string Domain() const;
  // Replaces what follows the last "@" (appends "@" and domain without one).
  void SetDomain(std::string_view domain);
  // The text before the last "@" of the address; empty without one.
  std::string User() const;
  // Replaces what precedes the last "@" (puts user and "@" in front without one).
  void SetUser(std::string_view user);

  friend bool operator==(const TIdEMailAddressItem&, const TIdEMailAddressItem&) = default;

 private:
  std::string FAddress;
  std::string FName;
};

// The ordered items of one address field. The list owns its items; references
// returned by Add and GetItem stay valid until that item is deleted or the
// list is cleared.
class TIdEMailAddressList {
 public:
  TIdEMailAddressList() = default;
  TIdEMailAddressList(const TIdEMailAddressList&) = delete;
  TIdEMailAddressList& operator=(const TIdEMailAddressList&) = delete;
  TIdEMailAddressList(TIdEMailAddressList&&) noexcept = default;
  TIdEMailAddressList& operator=(TIdEMailAddressList&&) noexcept = default;

  int Count() const { return static_cast<int>(FItems.size()); }
  // Appends a new empty item.
  TIdEMailAddressItem& Add();
  // Raise std::out_of_range for an index outside 0 to Count() - 1.
  TIdEMailAddressItem& GetItem(int index);
  const TIdEMailAddressItem& GetItem(int index) const;
  void SetItem(int index, const TIdEMailAddressItem& value);
  void Delete(int index);
  void Clear() { FItems.clear(); }

  // Every item's Text, in order, joined with ", ".
  std::string EMailAddresses() const;
  // Replaces the items with those of a whole field value: addresses separated
  // by commas, groups ("name: a, b;") flattened to their addresses, commas in
  // quotes and comments not splitting, empty entries and "<>" left out. Never
  // raises.
  void SetEMailAddresses(std::string_view value);

  // Appends a copy of every item of list.
  void AddItems(const TIdEMailAddressList& list);
  // Appends each item's Text to strings.
  void FillTStrings(std::vector<std::string>& strings) const;
  // Replaces strings with the items' domains in lower case, each once, in
  // list order.
  void GetDomains(std::vector<std::string>& strings) const;
  // Orders the items by domain, keeping the order of items with the same one.
  void SortByDomain();
  // Replaces the items of list with copies of the items whose domain is
  // domain (letter case ignored).
  void AddressesByDomain(TIdEMailAddressList& list, std::string_view domain) const;

 private:
  std::vector<std::unique_ptr<TIdEMailAddressItem>> FItems;
};

}  // namespace kvmail
