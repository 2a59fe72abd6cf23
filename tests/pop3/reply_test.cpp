/*
 * Tests parsing and building of POP3 replies: splitting one line into code, text and continuation;
 * reading whole replies, including RFC 3206 enhanced codes in brackets; validating and normalising
 * those codes; and round trips between FormattedReply and SetFormattedReply. The numeric RFC reply
 * and the TIdReplies table of standard texts get their own cases. Each table row runs under
 * SCOPED_TRACE, so a failure names its row.
 */
#include <gtest/gtest.h>

#include "pop3/reply.h"
#include "pop3/reply_pop3.h"

namespace kvmail {
namespace {

// The code ends at the first space or dash. A dash makes end_marker false, and only one delimiter
// is removed. valid_code is the code upper-cased when it is "+OK", "-ERR" or "+", and empty
// otherwise. So "+ok fine" gives "+OK", while "+OKAY" has no delimiter, so the whole line is an
// invalid code.
TEST(POP3ReplyLine, SplitsCodeAndTextAtTheFirstDelimiter) {
  struct Case {
    std::string_view line;
    std::string_view code;
    std::string_view valid_code;
    std::string_view text;
    bool end;
  };
  const Case cases[] = {
      {"+OK 2 320", "+OK", "+OK", "2 320", true},
      {"-ERR no such message", "-ERR", "-ERR", "no such message", true},
      {"+OK", "+OK", "+OK", "", true},
      {"-ERR", "-ERR", "-ERR", "", true},
      {"+ abc", "+", "+", "abc", true},
      {"+OK-abc", "+OK", "+OK", "abc", false},  // announces a further line
      {"-ERR-more", "-ERR", "-ERR", "more", false},
      {"+ok fine", "+ok", "+OK", "fine", true},
      {"OK fine", "OK", "", "fine", true},
      {"+OK  two spaces", "+OK", "+OK", " two spaces", true},
      {"--x", "-", "", "x", false},
      {"+OKAY", "+OKAY", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const TIdPOP3ReplyLine parsed = ParsePOP3ReplyLine(c.line);
    EXPECT_EQ(parsed.code, c.code);
    EXPECT_EQ(parsed.valid_code, c.valid_code);
    EXPECT_EQ(parsed.text, c.text);
    EXPECT_EQ(parsed.end_marker, c.end);
  }
}

TEST(POP3Reply, ParsesLinesIntoCodeTextAndEnhancedCode) {
  struct Case {
    std::vector<std::string> lines;
    std::string code;
    std::vector<std::string> text;
    std::string enhanced;
    const char* source;
  };
  // A reply with no valid code is read as "-ERR". A leading bracketed word is taken as the
  // enhanced code only in "-ERR" replies and only if the lenient test accepts it; otherwise it
  // stays part of the text.
  const Case cases[] = {
      {{"+ok"}, "+OK", {""}, "", "lower-case code"},
      {{"OK fine"}, "-ERR", {"fine"}, "", "no valid code is a refusal"},
      {{"-ERR [IN-USE] mailbox locked"}, "-ERR", {"mailbox locked"}, "[IN-USE]", "RFC 3206"},
      {{"-ERR [SYS/TEMPORARY] busy"}, "-ERR", {"busy"}, "[SYS/TEMPORARY]", "lenient: begins with SYS/TEMP"},
      {{"-ERR [XYZ] busy"}, "-ERR", {"[XYZ] busy"}, "", "not an enhanced code"},
      {{"+OK [IN-USE] x"}, "+OK", {"[IN-USE] x"}, "", "only -ERR replies carry one"},
      {{"+OK-first", "+OK second"}, "+OK", {"first", "second"}, "", "continued reply"},
      {{"-ERR [AUTH]"}, "-ERR", {""}, "[AUTH]", "code without text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    auto reply = TIdReplyPOP3::Create();
    reply->SetFormattedReply(c.lines);
    EXPECT_EQ(reply->Code(), c.code);
    EXPECT_EQ(reply->Text(), c.text);
    EXPECT_EQ(static_cast<TIdReplyPOP3&>(*reply).EnhancedCode(), c.enhanced);
  }
}

// Both tests require the brackets, and an empty or blank word passes both. The lenient test
// ignores case and accepts known prefixes ("[SYS/TEMPORARY]" begins with SYS/TEMP). The strict
// test needs an exact upper-case code.
TEST(POP3Reply, EnhancedCodeTests) {
  struct Case {
    std::string_view word;
    bool lenient;
    bool strict;
  };
  const Case cases[] = {
      {"", true, true},           {"  ", true, true},
      {"[IN-USE]", true, true},   {"[in-use]", true, false},
      {"[SYS/TEMPORARY]", true, false}, {"[LOGIN-DELAY]", true, true},
      {"[XYZ]", false, false},    {"IN-USE", false, false},
      {"[IN-USE", false, false},  {"[", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(IsValidEnhancedCode(c.word, false), c.lenient);
    EXPECT_EQ(IsValidEnhancedCode(c.word, true), c.strict);
  }
}

// Assigning upper-cases the code and adds missing brackets ("[sys/perm" becomes "[SYS/PERM]"),
// then applies the strict test. "SYS/TEMPORARY" becomes "[SYS/TEMPORARY]", which that test
// refuses, and the previous code is kept.
TEST(POP3Reply, AssigningAnEnhancedCodeNormalisesOrRefuses) {
  auto owner = TIdReplyPOP3::Create();
  auto& reply = static_cast<TIdReplyPOP3&>(*owner);
  reply.SetEnhancedCode("in-use");
  EXPECT_EQ(reply.EnhancedCode(), "[IN-USE]");
  reply.SetEnhancedCode("[sys/perm");
  EXPECT_EQ(reply.EnhancedCode(), "[SYS/PERM]");
  try {
    reply.SetEnhancedCode("SYS/TEMPORARY");
    FAIL() << "no exception";
  } catch (const EIdPOP3ReplyInvalidEnhancedCode& e) {
    EXPECT_STREQ(e.what(), "Invalid Enhanced Code: SYS/TEMPORARY");
  }
  EXPECT_EQ(reply.EnhancedCode(), "[SYS/PERM]");
  reply.SetEnhancedCode("");
  EXPECT_EQ(reply.EnhancedCode(), "");
}

TEST(POP3Reply, FormattedReplyBuildsWhatParsingReads) {
  auto owner = TIdReplyPOP3::Create();
  auto& reply = static_cast<TIdReplyPOP3&>(*owner);
  // The text is split at its line break into two lines. Each line but the last gets code plus
  // dash, and every line repeats the enhanced code before its text.
  reply.SetReply("-ERR", "locked\r\ntry later");
  reply.SetEnhancedCode("IN-USE");
  const std::vector<std::string> wire = {"-ERR-[IN-USE] locked", "-ERR [IN-USE] try later"};
  EXPECT_EQ(reply.FormattedReply(), wire);

  auto parsed = TIdReplyPOP3::Create();
  parsed->SetFormattedReply(wire);
  EXPECT_EQ(parsed->Code(), "-ERR");
  EXPECT_EQ(parsed->Text(), (std::vector<std::string>{"locked", "try later"}));
  EXPECT_EQ(static_cast<TIdReplyPOP3&>(*parsed).EnhancedCode(), "[IN-USE]");

  // An empty text yields the bare code with no trailing space.
  reply.SetReply("+OK", "");
  EXPECT_EQ(reply.FormattedReply(), std::vector<std::string>{"+OK"});
  reply.SetCode("");
  reply.Text() = {"no code"};
  // With no code, only the text lines are sent.
  EXPECT_EQ(reply.FormattedReply(), std::vector<std::string>{"no code"});
}

TEST(POP3Reply, RefusesCodesOfOtherFormats) {
  auto reply = TIdReplyPOP3::Create();
  // SetCode keeps "+ok" exactly as given. Numeric or unprefixed codes are refused, and a refused
  // code leaves the earlier one in place.
  reply->SetCode("+ok");
  EXPECT_THROW(reply->SetCode("250"), EIdException);
  try {
    reply->SetCode("OK");
    FAIL() << "no exception";
  } catch (const EIdException& e) {
    EXPECT_STREQ(e.what(), "Reply Code is not valid: OK");
  }
  EXPECT_EQ(reply->Code(), "+ok");
}

TEST(ReplyBase, SettingANewCodeEmptiesTheText) {
  auto reply = TIdReplyPOP3::Create();
  reply->SetReply("+OK", "one\ntwo");
  EXPECT_EQ(reply->Text().size(), 2u);
  // Only a change of code empties the text; setting the same code again keeps it.
  reply->SetCode("+OK");  // the same code: nothing changes
  EXPECT_EQ(reply->Text().size(), 2u);
  reply->SetCode("-ERR");
  EXPECT_TRUE(reply->Text().empty());
  EXPECT_TRUE(reply->ReplyExists());

  auto copy = TIdReplyPOP3::Create();
  reply->SetReply("-ERR", "locked");
  static_cast<TIdReplyPOP3&>(*reply).SetEnhancedCode("IN-USE");
  // Assign copies the code, the text and the POP3 enhanced code.
  copy->Assign(*reply);
  EXPECT_EQ(copy->Code(), "-ERR");
  EXPECT_EQ(copy->Text(), std::vector<std::string>{"locked"});
  EXPECT_EQ(static_cast<TIdReplyPOP3&>(*copy).EnhancedCode(), "[IN-USE]");
}

TEST(RFCReply, ParsesNumericReplies) {
  auto reply = TIdReplyRFC::Create();
  // A dash after the three digits marks continuation. A line too short to hold one, such as "25",
  // counts as the end.
  EXPECT_FALSE(reply->IsEndMarker("250-more"));
  EXPECT_TRUE(reply->IsEndMarker("250 last"));
  EXPECT_TRUE(reply->IsEndMarker("25"));
  reply->SetFormattedReply({"250-first", "250 last", "250"});
  EXPECT_EQ(reply->Code(), "250");
  EXPECT_EQ(reply->NumericCode(), 250);
  EXPECT_EQ(reply->Text(), (std::vector<std::string>{"first", "last", ""}));
  // When formatting, every line but the last gets a dash, and the last always gets a space after
  // the code, even with empty text ("250 ").
  EXPECT_EQ(reply->FormattedReply(),
            (std::vector<std::string>{"250-first", "250-last", "250 "}));
  try {
    reply->RaiseReplyError();
  } catch (const EIdReplyRFCError& e) {
    EXPECT_EQ(e.ErrorCode(), 250);
    // The error message is every text line followed by CRLF, including the empty last one.
    EXPECT_STREQ(e.what(), "first\r\nlast\r\n\r\n");
  }

  // Non-numeric codes, codes below 100 and POP3 codes are all refused.
  for (const char* bad : {"abc def", "099 low", "+OK x"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(reply->SetFormattedReply({bad}), EIdException);
  }
  // A code made only of blanks parses to an empty code, whose numeric value is 0.
  reply->SetFormattedReply({"   blank code"});
  EXPECT_EQ(reply->Code(), "");
  EXPECT_EQ(reply->NumericCode(), 0);
}

TEST(Replies, KeepCodesUniqueAndSupplyStandardTexts) {
  // The table builds its entries with the given factory, and codes must be unique within it.
  TIdReplies texts(&TIdReplyPOP3::Create);
  texts.Add("+OK", "fine");
  texts.Add("-ERR", "refused");
  try {
    texts.Add("+OK", "again");
    FAIL() << "no exception";
  } catch (const EIdException& e) {
    EXPECT_STREQ(e.what(), "Reply Code already exists: +OK");
  }
  EXPECT_EQ(texts.Count(), 2u);
  EXPECT_EQ(texts.Find("-ERR"), &texts[1]);
  // Given a starting entry, Find searches after it, so it returns nullptr here, since "-ERR" is
  // the last entry. Find also returns nullptr for an empty code.
  EXPECT_EQ(texts.Find("-ERR", &texts[1]), nullptr);
  EXPECT_EQ(texts.Find(""), nullptr);
  // Renaming an entry to a code the table already holds is refused.
  EXPECT_THROW(texts[1].SetCode("+OK"), EIdException);

  auto reply = TIdReplyPOP3::Create(nullptr, &texts);
  reply->SetCode("-ERR");
  // With no text of its own, a reply linked to the table borrows the text of the table entry with
  // the same code; its own text takes precedence.
  EXPECT_EQ(reply->FormattedReply(), std::vector<std::string>{"-ERR refused"});
  reply->Text() = {"own text"};
  EXPECT_EQ(reply->FormattedReply(), std::vector<std::string>{"-ERR own text"});
}

}  // namespace
}  // namespace kvmail
