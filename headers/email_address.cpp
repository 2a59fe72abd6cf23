#include "headers/email_address.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "headers/char_scanners.h"
#include "platform/strings.h"

namespace kvmail {
namespace {

// Characters a local part may hold without quotes.
constexpr std::string_view kLocalChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890!#$%&'*+-/=?_`{}|~";

bool IsLocalChar(char c) { return kLocalChars.find(c) != std::string_view::npos; }
bool IsNameChar(char c) { return c == ' ' || IsLocalChar(c); }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

constexpr std::string_view kBlanks = " \t";

// The first n characters of text (all of it when shorter).
std::string_view Head(std::string_view text, int n) {
  return text.substr(0, static_cast<std::size_t>(n));
}

void Drop(std::string_view& text, int n) {
  text.remove_prefix(std::min(text.size(), static_cast<std::size_t>(n)));
}

// Text with a backslash before every backslash and double quote, for the
// inside of a quoted string.
std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// The inside of a quoted string with its quoted pairs resolved ("\x" is x). A
// backslash that ends the text has nothing to escape and stays.
std::string Unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

// Position (from 1) of the quote that closes a quoted string whose opening
// quote has just been taken from the front of text; 0 when there is none.
// The first unescaped quote closes when it ends the quoted part of its
// construct: a display name is followed by "<", a local part in angle
// brackets by "@" or ">". Otherwise the quoted text holds unescaped quotes of
// its own, as some mailers write display names; then the last quote that ends
// such a part closes, or failing that the last unescaped quote, and without
// any quote a trailing backslash is taken up as an escape.
int FindQuoteEnd(std::string_view text, bool inAngle) {
  int firstQuote = 0;
  int lastQuote = 0;
  int lastBackslash = 0;
  int lastDelimited = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      lastBackslash = static_cast<int>(i) + 1;
      ++i;  // the escaped character is never a delimiter
      continue;
    }
    if (text[i] != '"') continue;
    lastQuote = static_cast<int>(i) + 1;
    std::size_t next = i + 1;
    while (next < text.size() && IsBlank(text[next])) ++next;
    const char follow = next < text.size() ? text[next] : '\0';
    const bool delimited = inAngle ? (follow == '@' || follow == '>') : follow == '<';
    if (firstQuote == 0) {
      if (delimited) return lastQuote;
      firstQuote = lastQuote;
    }
    if (delimited) lastDelimited = lastQuote;
  }
  if (lastDelimited != 0) return lastDelimited;
  return lastQuote != 0 ? lastQuote : lastBackslash;
}

// An address as it appears after a display name (withName: in angle
// brackets) or alone; the local part is quoted when it holds a character that
// an unquoted local part cannot, and a quoted local part always goes in angle
// brackets.
std::string FormatAddress(std::string_view address, bool withName) {
  if (address.empty()) return withName ? "<>" : "";
  const std::size_t at = address.rfind('@');
  const std::string_view local = at == std::string_view::npos ? address : address.substr(0, at);
  const std::string_view domain = at == std::string_view::npos ? "" : address.substr(at);
  const bool plain =
      std::all_of(local.begin(), local.end(), [](char c) { return c == '.' || IsLocalChar(c); });
  if (plain) {
    std::string bare = std::string(local) + std::string(domain);
    return withName ? '<' + bare + '>' : bare;
  }
  return "<\"" + Escaped(local) + '"' + std::string(domain) + '>';
}

}  // namespace

void TIdEMailAddressItem::Assign(const TIdEMailAddressItem& source) {
  FAddress = source.FAddress;
  FName = source.FName;
}

std::string TIdEMailAddressItem::Text() const {
  if (FName.empty() || SameText(FName, FAddress)) return FormatAddress(FAddress, false);
  if (std::all_of(FName.begin(), FName.end(), IsNameChar)) {
    return FName + ' ' + FormatAddress(FAddress, true);
  }
  return '"' + Escaped(FName) + "\" " + FormatAddress(FAddress, true);
}

// A state machine over the text: k is the position (from 1) of the next
// character that can change the state, and everything before it goes to the
// name or the address as the state says.
void TIdEMailAddressItem::SetText(std::string_view text) {
  FAddress.clear();
  FName.clear();
  std::string_view t = Trim(text);
  if (t.empty()) return;

  int k = t.find('<') != std::string_view::npos ? FindCharIn("(\"< \t", t)
                                                  : FindCharIn("(\" @\t", t);
  if (k == 0) {
    FAddress = t;
    return;
  }

  int depth = 0;  // of nested comments
  bool inAddress = false;
  bool inAngle = false;  // the address is written in angle brackets
  bool inQuote = false;
  bool afterAt = false;
  while (k != 0) {
    switch (t[static_cast<std::size_t>(k - 1)]) {
      case ' ':
      case '\t':
        if (k > 1) {
          if (afterAt) {
            FAddress += Trim(Head(t, k - 1));
          } else {
            FName += Head(t, k);
          }
        }
        Drop(t, k);
        break;
      case '(':
        ++depth;
        // Only text before the outermost "(" is outside a comment.
        if (k > 1 && depth == 1) {
          if (inAddress) {
            FAddress += Trim(Head(t, k - 1));
          } else {
            FName += Head(t, k - 1);
          }
        }
        Drop(t, k);
        break;
      case ')':
        --depth;  // the comment's text is dropped
        Drop(t, k);
        break;
      case '"':
        if (inQuote) {
          const std::string piece(Trim(Unescaped(Head(t, k - 1))));
          Drop(t, k);
          inQuote = false;
          if (inAngle) {
            FAddress += piece;
          } else if (!inAddress && !t.empty() && t.front() == '@') {
            // A bare quoted local part: "john doe"@example.org.
            FAddress += piece;
            inAddress = true;
          } else {
            FName += piece;
          }
        } else {
          // Text glued to the front of the opening quote stays with what it
          // was part of.
          if (k > 1) (inAddress ? FAddress : FName) += Head(t, k - 1);
          Drop(t, k);
          inQuote = true;
        }
        break;
      case '<':
        if (k > 1) FName += Head(t, k - 1);
        FName = TrimCharsIn(kBlanks, Trim(FName));
        inAngle = true;
        inAddress = true;
        Drop(t, k);
        break;
      case '>':
        inAddress = false;
        afterAt = false;
        FAddress += TrimCharsIn(kBlanks, Trim(Head(t, k - 1)));
        Drop(t, k);
        break;
      case '@':
        afterAt = true;
        if (!inAddress && inAngle) {
          // A second address after an angle-bracketed one is not an address.
          FName += t;
          t = {};
          break;
        }
        inAddress = true;
        FAddress += Head(t, k);
        Drop(t, k);
        break;
      case '.':
        if (inAngle) {
          // White space around the dots of a domain is dropped.
          FAddress += TrimCharsIn(kBlanks, Trim(Head(t, k - 1)));
          FAddress += '.';
          Drop(t, k);
          t = TrimLeft(t);
        } else {
          FAddress += Head(t, k);
          Drop(t, k);
        }
        break;
      case '\\':
        if (inQuote) {
          std::string& target = inAddress ? FAddress : FName;
          target += Unescaped(Head(t, k - 1));
          if (static_cast<std::size_t>(k) < t.size()) target += t[static_cast<std::size_t>(k)];
        }
        Drop(t, k + 1);
        break;
      default:
        break;  // every search below stops only at the characters above
    }

    if (t.empty()) {
      k = 0;
    } else if (depth > 0) {
      k = FindCharIn("(\\)", t);
    } else if (inQuote) {
      k = FindQuoteEnd(t, inAngle);
    } else if (afterAt) {
      k = FindCharIn(inAngle ? ".>(" : ".( ", t);
    } else if (inAddress) {
      k = FindCharIn("\"(@>", t);
    } else {
      k = FindCharIn("(\"< @\t", t);
    }
  }

  // What is left of an address runs to the end, also when its ">" is missing;
  // what is left inside an unclosed comment or quote is not address text.
  if (inAddress && depth == 0 && !inQuote) FAddress += TrimCharsIn(kBlanks, Trim(t));
  // White space before an address without angle brackets is not part of the name.
  FName = TrimCharsIn(kBlanks, Trim(FName));
}

std::string TIdEMailAddressItem::Domain() const {
  const std::size_t at = FAddress.rfind('@');
  return at == std::string::npos ? std::string() : FAddress.substr(at + 1);
}

std::string TIdEMailAddressItem::User() const {
  const std::size_t at = FAddress.rfind('@');
  return at == std::string::npos ? std::string() : FAddress.substr(0, at);
}

// Both writers split at the last "@", as the readers do: a quoted local part
// may hold an "@" of its own, a domain never does.
void TIdEMailAddressItem::SetDomain(std::string_view domain) {
  const std::size_t at = FAddress.rfind('@');
  if (at != std::string::npos) FAddress.resize(at);
  FAddress += '@';
  FAddress += domain;
}

void TIdEMailAddressItem::SetUser(std::string_view user) {
  const std::size_t at = FAddress.rfind('@');
  const std::string domainPart = at == std::string::npos ? '@' + FAddress : FAddress.substr(at);
  FAddress = std::string(user) + domainPart;
}

TIdEMailAddressItem& TIdEMailAddressList::Add() {
  FItems.push_back(std::make_unique<TIdEMailAddressItem>());
  return *FItems.back();
}

TIdEMailAddressItem& TIdEMailAddressList::GetItem(int index) {
  if (index < 0 || index >= Count()) throw std::out_of_range("List index out of bounds");
  return *FItems[static_cast<std::size_t>(index)];
}

const TIdEMailAddressItem& TIdEMailAddressList::GetItem(int index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range("List index out of bounds");
  return *FItems[static_cast<std::size_t>(index)];
}

void TIdEMailAddressList::SetItem(int index, const TIdEMailAddressItem& value) {
  GetItem(index).Assign(value);
}

void TIdEMailAddressList::Delete(int index) {
  GetItem(index);  // range check
  FItems.erase(FItems.begin() + index);
}

std::string TIdEMailAddressList::EMailAddresses() const {
  std::string out;
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    if (i > 0) out += ", ";
    out += FItems[i]->Text();
  }
  return out;
}

// Splits at the commas and semicolons outside quotes and comments; each piece
// is parsed as one item. A group's name (the text before its colon) is
// dropped and its addresses become items of their own.
void TIdEMailAddressList::SetEMailAddresses(std::string_view value) {
  Clear();
  if (Trim(value).empty()) return;
  constexpr std::string_view kSeparators = ":;(\", \t";
  int k = FindCharIn(kSeparators, value);
  if (k == 0) {
    Add().SetText(TrimLeft(value));
    return;
  }

  // Entries that come out as nothing ("", "<>") are left out.
  const auto addEntry = [this](std::string_view text) {
    TIdEMailAddressItem& item = Add();
    item.SetText(text);
    const std::string shown = item.Text();
    const std::string_view trimmed = Trim(shown);
    if (trimmed.empty() || trimmed == "<>") FItems.pop_back();
  };

  std::string entry;
  int depth = 0;
  bool quoted = false;
  std::string_view rest = value;
  while (k != 0) {
    switch (rest[static_cast<std::size_t>(k - 1)]) {
      case ' ':
      case '\t':
        entry += Head(rest, k);
        Drop(rest, k);
        break;
      case '"':
        entry += Head(rest, k);
        Drop(rest, k);
        quoted = !quoted;
        break;
      case '(':
        entry += Head(rest, k);
        Drop(rest, k);
        ++depth;
        break;
      case ')':
        entry += Head(rest, k);
        Drop(rest, k);
        --depth;
        break;
      case ',':
        entry += Head(rest, k - 1);
        addEntry(entry);
        entry.clear();
        Drop(rest, k);
        break;
      case ':':
        Drop(rest, k);
        entry.clear();
        break;
      case ';':
        entry += Head(rest, k - 1);
        if (!Trim(entry).empty()) {
          addEntry(TrimLeft(entry));
          entry.clear();
        }
        Drop(rest, k);
        break;
      case '\\':
        entry += Head(rest, k + 1);
        Drop(rest, k + 1);
        break;
      default:
        break;
    }
    if (depth > 0) {
      k = FindCharIn("(\\)", rest);
    } else if (quoted) {
      k = FindCharIn("\"\\", rest);
    } else {
      k = FindCharIn(kSeparators, rest);
    }
  }

  if (Trim(entry).empty() && Trim(rest).empty()) return;
  entry += rest;
  addEntry(TrimLeft(entry));
}

void TIdEMailAddressList::AddItems(const TIdEMailAddressList& list) {
  const std::size_t count = list.FItems.size();  // list may be this list
  FItems.reserve(FItems.size() + count);
  for (std::size_t i = 0; i < count; ++i) {
    FItems.push_back(std::make_unique<TIdEMailAddressItem>(*list.FItems[i]));
  }
}

void TIdEMailAddressList::FillTStrings(std::vector<std::string>& strings) const {
  for (const auto& item : FItems) strings.push_back(item->Text());
}

void TIdEMailAddressList::GetDomains(std::vector<std::string>& strings) const {
  strings.clear();
  std::unordered_set<std::string> seen;
  for (const auto& item : FItems) {
    std::string domain = LowerCase(item->Domain());
    if (seen.insert(domain).second) strings.push_back(std::move(domain));
  }
}

// Dictionary order that does not depend on the process locale: letters are
// compared without regard to case, and only when two domains differ in case
// alone does the lower-case one come first.
void TIdEMailAddressList::SortByDomain() {
  const auto less = [](const std::unique_ptr<TIdEMailAddressItem>& a,
                       const std::unique_ptr<TIdEMailAddressItem>& b) {
    const std::string da = a->Domain();
    const std::string db = b->Domain();
    const std::string la = LowerCase(da);
    const std::string lb = LowerCase(db);
    if (la != lb) return la < lb;
    return db < da;
  };
  std::stable_sort(FItems.begin(), FItems.end(), less);
}

void TIdEMailAddressList::AddressesByDomain(TIdEMailAddressList& list,
                                            std::string_view domain) const {
  std::vector<std::unique_ptr<TIdEMailAddressItem>> matches;
  for (const auto& item : FItems) {
    if (SameText(item->Domain(), domain)) {
      matches.push_back(std::make_unique<TIdEMailAddressItem>(*item));
    }
  }
  list.FItems = std::move(matches);  // list may be this list
}

}  // namespace kvmail
