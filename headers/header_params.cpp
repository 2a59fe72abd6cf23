/*
 * Parses and rebuilds the parameters of structured header values such as "text/plain; charset=a".
 * SplitHeaderParams turns the text after the first ";" into "name=value" entries with quoting
 * removed; GetHeaderParamValue and ReplaceHeaderParam find entries by case-insensitive name, and
 * ReplaceHeaderParam rebuilds the value from the main item and the entries, requoting each through
 * QuoteParamValue. The separator set for each quoting type is built once. Media-type tests,
 * comma-list splitting and message-id bracketing work on the same values.
 */
#include "headers/header_params.h"

#include <cstddef>

#include "platform/strings.h"

namespace kvmail {
namespace {

using namespace std::string_view_literals;

// The sv literal keeps the full length including the leading zero byte, which a plain C string
// would end at; the static_assert checks that length.
constexpr std::string_view kControlsAndSpace =
    "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F"
    "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F\x20"sv;
static_assert(kControlsAndSpace.size() == 33);

struct QuotedScan {
  std::string value;  // the unescaped content; when unterminated, all of it
  bool terminated;
  std::size_t end;  // index just past the closing quote
};

// Reads the quoted string that `rest` starts with. A backslash escapes the
// next character, so an escaped quote does not close the string.
QuotedScan ScanQuoted(std::string_view rest) {
  std::string value;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '\\' && i + 1 < rest.size()) {
      value += rest[++i];
    } else if (c == '"') {
      return {std::move(value), true, i + 1};
    } else {
      value += c;
    }
  }
  return {std::move(value), false, rest.size()};
}

std::string_view DropThroughSemicolon(std::string_view s) {
  const std::size_t semi = s.find(';');
  // Without a ";" the whole remainder is discarded.
  return semi == std::string_view::npos ? std::string_view() : s.substr(semi + 1);
}

std::string_view EntryName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::string_view EntryValue(std::string_view entry) {
  const std::size_t eq = entry.find('=');
  return eq == std::string_view::npos ? std::string_view() : entry.substr(eq + 1);
}

}  // namespace

std::string_view ParamSeparators(TIdHeaderQuotingType quote_type) {
  // Built once, on first call; C++ makes that initialization thread-safe. quote_type's value must
  // be below ParamSpecials.size(), as it indexes the array directly.
  static const std::array<std::string, ParamSpecials.size()> kSeparators = [] {
    std::array<std::string, ParamSpecials.size()> sets;
    for (std::size_t i = 0; i < sets.size(); ++i) {
      sets[i].append(kControlsAndSpace).append(ParamSpecials[i]).push_back('\x7F');
    }
    return sets;
  }();
  return kSeparators[static_cast<std::size_t>(quote_type)];
}

std::string GetHeaderMainItem(std::string_view value) {
  // "text/plain ; x" gives "text/plain"; without ";" the whole value is trimmed.
  return std::string(Trim(value.substr(0, value.find(';'))));
}

void SplitHeaderParams(std::string_view value, std::vector<std::string>& params,
                       TIdHeaderQuotingType quote_type) {
  const std::size_t semi = value.find(';');
  // Entries are appended; params is never cleared.
  if (semi == std::string_view::npos) return;
  const std::string_view separators = ParamSeparators(quote_type);

  std::string unescaped_rest;  // backs `rest` after an unterminated quoted string
  std::string_view rest = value.substr(semi + 1);
  while (!rest.empty()) {
    rest = TrimLeft(rest);
    if (rest.empty()) break;

    std::string_view name;
    const std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) {
      // A trailing name without "=" gets an empty value, so no entry is made for it.
      name = Trim(rest);
      rest = {};
    } else {
      name = Trim(rest.substr(0, eq));
      rest = TrimLeft(rest.substr(eq + 1));
    }

    std::string param_value;
    if (!rest.empty() && rest.front() == '"') {
      QuotedScan quoted = ScanQuoted(rest);
      if (!quoted.terminated) {
        // No value, so no entry; scanning goes on after the next ";" of the
        // unescaped text, as TakeQuotedString leaves it.
        std::string tail(DropThroughSemicolon(quoted.value));
        // tail is a separate copy, so replacing the buffer that rest may still view is done only
        // after it is built.
        unescaped_rest.swap(tail);
        rest = unescaped_rest;
        continue;
      }
      param_value = std::move(quoted.value);
      // After a closed quote everything up to the next ";" is skipped: `"a" junk; b=1` continues
      // at " b=1".
      rest = DropThroughSemicolon(rest.substr(quoted.end));
    } else {
      std::size_t end = rest.find_first_of(separators);
      if (end == std::string_view::npos) {
        param_value = rest;
        rest = {};
      } else {
        param_value = rest.substr(0, end);
        // A ";" ends the value; any other separator stays and opens the next name.
        if (rest[end] == ';') ++end;
        rest.remove_prefix(end);
      }
    }
    // Entries with an empty name or value are dropped, e.g. "=x" or "a=".
    if (!name.empty() && !param_value.empty()) {
      std::string entry;
      entry.reserve(name.size() + 1 + param_value.size());
      entry.append(name).append("=").append(param_value);
      params.push_back(std::move(entry));
    }
  }
}

std::string TakeQuotedString(std::string& rest) {
  QuotedScan quoted = ScanQuoted(rest);
  if (!quoted.terminated) {
    // Same recovery as SplitHeaderParams: an unterminated string returns empty and leaves the text
    // after the next ";" of its content.
    rest = std::string(DropThroughSemicolon(quoted.value));
    return {};
  }
  rest = std::string(DropThroughSemicolon(std::string_view(rest).substr(quoted.end)));
  return std::move(quoted.value);
}

std::string GetHeaderParamValue(std::string_view value, std::string_view name,
                                TIdHeaderQuotingType quote_type) {
  std::vector<std::string> params;
  SplitHeaderParams(value, params, quote_type);
  for (const std::string& entry : params) {
    // The first matching entry wins; later duplicates are ignored.
    if (SameText(EntryName(entry), name)) return std::string(EntryValue(entry));
  }
  return {};
}

std::string ReplaceHeaderParam(std::string_view value, std::string_view name,
                               std::string_view new_value, TIdHeaderQuotingType quote_type,
                               std::string* old_value) {
  std::vector<std::string> params;
  SplitHeaderParams(value, params, quote_type);
  std::size_t index = 0;
  while (index < params.size() && !SameText(EntryName(params[index]), name)) ++index;
  const bool found = index < params.size();
  if (old_value) *old_value = found ? std::string(EntryValue(params[index])) : std::string();

  const std::string_view trimmed = Trim(new_value);
  if (!trimmed.empty()) {
    if (!found) params.emplace_back();
    // A found entry keeps its place, a new one goes last; the name is written as passed in, e.g.
    // "text/plain; charset=a" with "charset", "b" gives "text/plain; charset=b".
    params[index].assign(name).append("=").append(trimmed);
  } else if (found) {
    params.erase(params.begin() + static_cast<std::ptrdiff_t>(index));
  }

  std::string result = GetHeaderMainItem(value);
  // An empty main item gives empty text and drops every parameter.
  if (result.empty()) return result;
  for (const std::string& entry : params) {
    result.append("; ").append(EntryName(entry)).append("=");
    result += QuoteParamValue(EntryValue(entry), quote_type);
  }
  return result;
}

std::string RemoveHeaderParam(std::string_view value, std::string_view name,
                              TIdHeaderQuotingType quote_type, std::string* old_value) {
  return ReplaceHeaderParam(value, name, {}, quote_type, old_value);
}

std::string QuoteParamValue(std::string_view value, TIdHeaderQuotingType quote_type) {
  if (value.empty()) return {};
  const std::string_view need_quote = ParamSeparators(quote_type);
  const bool escape_cr = quote_type == TIdHeaderQuotingType::QuoteRFC822 ||
                         quote_type == TIdHeaderQuotingType::QuoteMIME;
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  bool quote = false;
  for (const char c : value) {
    // Quote, backslash and, for QuoteRFC822 and QuoteMIME, CR are escaped; any of these or a
    // separator character makes the result quoted, otherwise the value is returned unchanged: a"b
    // becomes "a\"b".
    if (c == '"' || c == '\\' || (escape_cr && c == '\r')) {
      out += '\\';
      quote = true;
    } else if (need_quote.find(c) != std::string_view::npos) {
      quote = true;
    }
    out += c;
  }
  if (!quote) return std::string(value);
  out += '"';
  return out;
}

bool MatchesMediaType(std::string_view media_type, std::string_view wanted) {
  // Without "/" the top-level type is matched: "text" matches "text/plain" but neither "textual/x"
  // nor "text"; with "/" the whole type must match.
  if (wanted.find('/') == std::string_view::npos) {
    return media_type.size() > wanted.size() && StartsText(wanted, media_type) &&
           media_type[wanted.size()] == '/';
  }
  return SameText(media_type, wanted);
}

bool HeaderHasMediaType(std::string_view value, std::string_view wanted) {
  return MatchesMediaType(GetHeaderMainItem(value), wanted);
}

bool HeaderHasAnyMediaType(std::string_view value, std::span<const std::string_view> wanted) {
  const std::string main_item = GetHeaderMainItem(value);
  for (const std::string_view type : wanted) {
    if (MatchesMediaType(main_item, type)) return true;
  }
  return false;
}

bool HeaderMainItemIs(std::string_view value, std::string_view word) {
  return SameText(GetHeaderMainItem(value), word);
}

void SplitCommaList(std::vector<std::string>& items, std::string_view value) {
  items.clear();
  const auto add = [&](std::string_view item) {
    item = Trim(item);
    if (!item.empty()) items.emplace_back(item);
  };
  std::size_t start = 0;
  int quotes = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '"') {
      ++quotes;
    } else if (value[i] == ',' && quotes != 1) {
      add(value.substr(start, i - start));
      start = i + 1;
      quotes = 0;
    }
  }
  add(value.substr(start));
}

std::string BracketMessageId(std::string_view id) {
  if (id.empty()) return {};
  std::string out;
  out.reserve(id.size() + 2);
  // Adds only the brackets that are missing: "abc" and "<abc>" both give "<abc>".
  if (id.front() != '<') out += '<';
  out.append(id);
  if (id.back() != '>') out += '>';
  return out;
}

}  // namespace kvmail
