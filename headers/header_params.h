// Operations on one header field value: the main item before the first ";",
// the name=value parameters after it, quoting of parameter values, media-type
// tests, comma lists and message-id brackets.
//
// All are pure functions and none raises: text that does not read as a
// parameter produces no entry, and a missing item reads as empty text.
// Parameter lists are vectors of "name=value" entries.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvmail {

// How parameter values are delimited and quoted.
enum class TIdHeaderQuotingType : std::uint8_t { QuotePlain, QuoteRFC822, QuoteMIME, QuoteHTTP };

// The special characters of each quoting type, indexed by the type.
inline constexpr std::array<std::string_view, 4> ParamSpecials = {
    "",
    "()<>@,;:\\\"./",
    "()<>@,;:\\\"/[]?=",
    "()<>@,;:\\\"/[]?={} \t",
};

// The characters that end an unquoted value and force quoting: codes 0 to 32,
// the type's specials, and code 127.
std::string_view ParamSeparators(TIdHeaderQuotingType quote_type);

// The text before the first ";" (all of it when there is none), trimmed.
std::string GetHeaderMainItem(std::string_view value);

// Appends one "name=value" entry to `params` for every parameter after the
// first ";" of `value` that has both a name and a value; never clears it.
// Quoted values are unescaped. Text between a closing quote and the next ";"
// is dropped; a separator other than ";" after an unquoted value starts the
// next name.
void SplitHeaderParams(std::string_view value, std::vector<std::string>& params,
                       TIdHeaderQuotingType quote_type);

// `rest` starts with the opening double quote of a quoted string. Returns its
// unescaped content and leaves in `rest` the text after the next ";" that
// follows the string (empty when there is none). An unterminated string
// returns empty text.
std::string TakeQuotedString(std::string& rest);

// The value of the first parameter named `name` (case-insensitive), or empty.
std::string GetHeaderParamValue(std::string_view value, std::string_view name,
                                TIdHeaderQuotingType quote_type);

// `value` rebuilt as its main item followed by every parameter, quoted anew,
// with parameter `name` set to `new_value` trimmed: added at the end when it
// was absent, removed when the trimmed new value is empty. An empty main item
// gives empty text. The parameter's previous value (or empty) goes to
// *old_value when that is given.
std::string ReplaceHeaderParam(std::string_view value, std::string_view name,
                               std::string_view new_value, TIdHeaderQuotingType quote_type,
                               std::string* old_value = nullptr);

// ReplaceHeaderParam with an empty new value.
std::string RemoveHeaderParam(std::string_view value, std::string_view name,
                              TIdHeaderQuotingType quote_type, std::string* old_value = nullptr);

// `value` in double quotes, with '"', '\' (and CR for QuoteRFC822 and
// QuoteMIME) escaped by a backslash, when it holds any of those or a separator
// of the quoting type; otherwise unchanged.
std::string QuoteParamValue(std::string_view value, TIdHeaderQuotingType quote_type);

// A wanted type without "/" ("multipart") matches every subtype; one with "/"
// must match whole. Letter case is ignored.
bool MatchesMediaType(std::string_view media_type, std::string_view wanted);
bool HeaderHasMediaType(std::string_view value, std::string_view wanted);
bool HeaderHasAnyMediaType(std::string_view value, std::span<const std::string_view> wanted);
bool HeaderMainItemIs(std::string_view value, std::string_view word);

// Replaces the content of `items` with the trimmed, non-empty items of a comma
// list. A comma after exactly one double quote of the current item is part of
// the item, so quoted commas do not split.
void SplitCommaList(std::vector<std::string>& items, std::string_view value);

// The id with "<" in front and ">" at the end where they are missing; empty
// stays empty.
std::string BracketMessageId(std::string_view id);

}  // namespace kvmail
