/*
 * Exercises TIdMessage through its public interface: header lines go in with AddHeader,
 * ProcessHeaders turns them into typed fields, and FieldText renders any such field as text so one
 * table of rows can check them all. Further tests cover which fields each clearing method resets
 * and which survive. They also cover setters that normalize their input, such as ContentType,
 * MsgId and AttachmentTempDirectory, and the one-way link from Encoding to AttachmentEncoding.
 * Others check date conversion to the local zone and how DoCreateAttachment chooses between a
 * handler-supplied attachment and a default file attachment. Tests that depend on the clock pin
 * the zone with ScopedTimeZone, so the expected times hold on any machine.
 */
#include "message/message.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/scoped_time_zone.h"
#include "tests/support/test_files.h"

namespace kvmail {
namespace {

// A typed field of the message, as text, so that one table can cover them all.
enum class Field {
  // Each enumerator selects one case of FieldText. A new enumerator needs a matching case there,
  // or FieldText falls through to the empty string and its rows compare against "".
  kContentType,
  kCharSet,
  kTransfer,
  kDisposition,
  kSubject,
  kFrom,
  kMsgId,
  kNewsGroups,
  kTo,
  kCc,
  kBcc,
  kOrganization,
  kInReplyTo,
  kReceiptRecipient,
  kReferences,
  kReplyTo,
  kDate,
  kSender,
  kPriority,
  kBoundaries,
  kEncoding,
};

// Items as "name <address>", joined by " | ".
std::string Addresses(const TIdEMailAddressList& list) {
  std::string text;
  for (int i = 0; i < list.Count(); ++i) {
    if (i > 0) text += " | ";
    // An entry with no display name renders with a leading blank. For example, a@x gives " <a@x>",
    // which is why several expected values in the table start with a space.
    text += list.GetItem(i).Name() + " <" + list.GetItem(i).Address() + ">";
  }
  return text;
}

// Zero is the unset date and prints as "none", while a value DecodeDateTime cannot split prints as
// "invalid". A normal date fills 19 characters, which fits the 32-byte buffer.
std::string DateText(TDateTime date) {
  if (date == 0) return "none";
  const auto parts = DecodeDateTime(date);
  if (!parts) return "invalid";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", parts->Year, parts->Month,
                parts->Day, parts->Hour, parts->Minute, parts->Second);
  return text;
}

// Maps a Field to the text the table rows compare against. Address lists go through Addresses,
// each newsgroup is wrapped in brackets, and enumerations are named by indexing small local
// tables.
std::string FieldText(const TIdMessage& m, Field field) {
  switch (field) {
    case Field::kContentType: return m.ContentType();
    case Field::kCharSet: return m.CharSet();
    case Field::kTransfer: return m.ContentTransferEncoding();
    case Field::kDisposition: return m.ContentDisposition();
    case Field::kSubject: return m.Subject();
    case Field::kFrom: return Addresses(m.FromList());
    case Field::kMsgId: return m.MsgId();
    case Field::kNewsGroups: {
      std::string text;
      for (const std::string& group : m.NewsGroups()) text += "[" + group + "]";
      return text;
    }
    case Field::kTo: return Addresses(m.Recipients());
    case Field::kCc: return Addresses(m.CCList());
    case Field::kBcc: return Addresses(m.BccList());
    case Field::kOrganization: return m.Organization();
    case Field::kInReplyTo: return m.InReplyTo();
    case Field::kReceiptRecipient: return m.ReceiptRecipient().Address();
    case Field::kReferences: return m.References();
    case Field::kReplyTo: return Addresses(m.ReplyTo());
    case Field::kDate: return DateText(m.Date());
    case Field::kSender:
      return m.Sender().Name() + " <" + m.Sender().Address() + ">";
    case Field::kPriority: {
      static const char* const kNames[] = {"mpHighest", "mpHigh", "mpNormal", "mpLow",
                                           "mpLowest"};
      // The index is the enumerator's integer value, so kNames must list the names in the order
      // TIdMessagePriority declares its values.
      return kNames[static_cast<int>(m.Priority())];
    }
    case Field::kBoundaries: {
      // Renders the boundary stack's depth and, only when it is non-empty, the top boundary
      // followed by ParentPart. For example, "1 x -1" is depth one, boundary x, ParentPart -1.
      std::string text = std::to_string(m.MIMEBoundary().Count());
      if (m.MIMEBoundary().Count() > 0) {
        text += " " + m.MIMEBoundary().Boundary() + " " +
                std::to_string(m.MIMEBoundary().ParentPart());
      }
      return text;
    }
    case Field::kEncoding: {
      // Joins both values into one string, so a single row checks Encoding and AttachmentEncoding
      // together.
      static const char* const kNames[] = {"meDefault", "meMIME", "mePlainText"};
      return std::string(kNames[static_cast<int>(m.Encoding())]) + " " + m.AttachmentEncoding();
    }
  }
  // Reached only for a Field value outside the enumerators.
  return {};
}

// One table row: why labels failures, lines are fed to AddHeader in order, field picks what
// FieldText renders, and expected is that rendering.
struct HeaderCase {
  const char* why;
  std::vector<std::string> lines;
  Field field;
  std::string expected;
};

// Each row: a small header block and what one field holds after ProcessHeaders.
const HeaderCase kHeaderCases[] = {
    // Content-Type and charset.
    {"no Content-Type", {}, Field::kContentType, "text/plain"},
    {"no Content-Type", {}, Field::kCharSet, "us-ascii"},
    {"text/html without charset", {"Content-Type: text/html"}, Field::kCharSet, "us-ascii"},
    {"application/pdf without charset", {"Content-Type: application/pdf"}, Field::kCharSet, ""},
    {"charset as sent", {"Content-Type: text/plain; charset=ISO-8859-2"}, Field::kCharSet,
     "ISO-8859-2"},
    {"charset taken out", {"Content-Type: text/plain; charset=ISO-8859-2"}, Field::kContentType,
     "text/plain"},
    {"other parameters stay",
     {"Content-Type: text/plain; charset=\"utf-8\"; format=flowed"},
     Field::kContentType,
     "text/plain; format=flowed"},
    {"folded Content-Type", {"content-type: text/plain;", "\tcharset=koi8-r"}, Field::kCharSet,
     "koi8-r"},
    {"boundary taken out", {"Content-Type: multipart/mixed; boundary=\"==b 1\""},
     Field::kContentType, "multipart/mixed"},
    {"the message opens the outermost boundary",
     {"Content-Type: multipart/mixed; boundary=\"==b 1\""},
     Field::kBoundaries,
     "1 ==b 1 -1"},
    {"no boundary, nothing pushed", {"Content-Type: multipart/mixed"}, Field::kBoundaries, "0"},
    {"a boundary outside multipart is pushed too", {"Content-Type: text/plain; boundary=x"},
     Field::kBoundaries, "1 x -1"},
    // Fields taken as sent.
    {"transfer encoding unchanged", {"Content-Transfer-Encoding: Base64"}, Field::kTransfer,
     "Base64"},
    {"disposition unchanged", {"Content-Disposition: inline; filename=a.txt"},
     Field::kDisposition, "inline; filename=a.txt"},
    {"Organization is not decoded", {"Organization: =?utf-8?Q?Firma?="}, Field::kOrganization,
     "=?utf-8?Q?Firma?="},
    {"References unchanged", {"References: <a@x> <b@x>"}, Field::kReferences, "<a@x> <b@x>"},
    // Subject.
    {"encoded words decoded",
     {"Subject: =?ISO-8859-2?Q?Za=BF=F3=B3=E6?= =?utf-8?B?Z8SZxZtsxIU=?="},
     Field::kSubject,
     "Zażółćgęślą"},
    {"continuation lines joined with single blanks", {"Subject: one", "  two", "\tthree"},
     Field::kSubject, "one two three"},
    {"no Subject", {"From: a@x"}, Field::kSubject, ""},
    {"first Subject wins", {"SUBJECT: first", "Subject: second"}, Field::kSubject, "first"},
    // Addresses.
    {"From decoded",
     {"From: =?utf-8?Q?Pawe=C5=82_Nowak?= <pawel@example.pl>"},
     Field::kFrom,
     "Paweł Nowak <pawel@example.pl>"},
    {"To list decoded", {"To: a@x, =?utf-8?Q?B?= <b@x>"}, Field::kTo, " <a@x> | B <b@x>"},
    {"Cc", {"Cc: c@x"}, Field::kCc, " <c@x>"},
    {"Bcc", {"Bcc: d@x"}, Field::kBcc, " <d@x>"},
    {"Reply-To is not decoded",
     {"Reply-To: =?utf-8?Q?R?= <r@x>", "Return-Path: <bounce@x>"},
     Field::kReplyTo,
     "=?utf-8?Q?R?= <r@x>"},
    {"no Reply-To: Return-Path", {"Return-Path: <bounce@x>"}, Field::kReplyTo, " <bounce@x>"},
    {"Sender is not decoded", {"Sender: =?utf-8?Q?S?= <s@x>"}, Field::kSender,
     "=?utf-8?Q?S?= <s@x>"},
    {"Disposition-Notification-To first",
     {"Return-Receipt-To: old@x", "Disposition-Notification-To: new@x"},
     Field::kReceiptRecipient,
     "new@x"},
    {"else Return-Receipt-To", {"Return-Receipt-To: old@x"}, Field::kReceiptRecipient, "old@x"},
    // Identifiers.
    {"Message-Id bracketed", {"Message-ID: 1234@example.pl"}, Field::kMsgId,
     "<1234@example.pl>"},
    {"Message-Id with brackets kept", {"Message-Id: <1234@example.pl>"}, Field::kMsgId,
     "<1234@example.pl>"},
    {"In-Reply-To bracketed", {"In-Reply-To: 99@x"}, Field::kInReplyTo, "<99@x>"},
    {"newsgroups split", {"Newsgroups: pl.comp, ,alt.test ,\"a,b\""}, Field::kNewsGroups,
     "[pl.comp][alt.test][\"a,b\"]"},
    // Priority.
    {"no priority field", {}, Field::kPriority, "mpNormal"},
    {"X-Priority 1 with a comment", {"X-Priority: 1 (Highest)"}, Field::kPriority, "mpHighest"},
    {"X-Priority 5", {"X-Priority: 5"}, Field::kPriority, "mpLowest"},
    {"Priority urgent beats X-Priority", {"X-Priority: 5", "Priority: urgent"},
     Field::kPriority, "mpHigh"},
    {"Priority non-urgent", {"Priority: Non-Urgent"}, Field::kPriority, "mpLow"},
    {"a Priority that names no level still hides X-Priority",
     {"Priority: normal", "X-Priority: 1"},
     Field::kPriority,
     "mpNormal"},
    // MIME or plain.
    {"MIME-Version makes it MIME", {"MIME-Version: 1.0"}, Field::kEncoding, "meMIME MIME"},
    {"any MIME-Version value", {"Mime-Version: (produced by hand)"}, Field::kEncoding,
     "meMIME MIME"},
    {"no MIME-Version: plain", {"Subject: x"}, Field::kEncoding, "mePlainText UUE"},
    // Date, in the UTC zone the test sets.
    {"date moved to local time", {"Date: Tue, 15 Dec 2026 10:00:00 +0200"}, Field::kDate,
     "2026-12-15 08:00:00"},
    {"unreadable date", {"Date: sometime soon"}, Field::kDate, "none"},
    {"no date", {}, Field::kDate, "none"},
};

// Runs every kHeaderCases row against a single message, so each row's result depends only on its
// own lines if Clear fully resets whatever ProcessHeaders set. A value leaking from an earlier row
// shows up here as a failure.
TEST(MessageTest, ProcessHeadersFillsEachField) {
  // "UTC0" is a zero-offset POSIX TZ string. The date row therefore expects the sender's 10:00 at
  // +0200 to come out as 08:00.
  ScopedTimeZone zone("UTC0");
  TIdMessage message;
  for (const HeaderCase& c : kHeaderCases) {
    // Several rows share the same why text and field, so the trace plus the compared values
    // pinpoint a failing row.
    SCOPED_TRACE(c.why);
    // One message serves every row, as one serves every retrieval.
    message.Clear();
    // Lines are stored raw and parsed only by ProcessHeaders. A line starting with a blank or tab
    // continues the previous header, as the folded Content-Type and Subject rows show.
    for (const std::string& line : c.lines) message.AddHeader(line);
    message.ProcessHeaders();
    EXPECT_EQ(FieldText(message, c.field), c.expected);
  }
}

TEST(MessageTest, DateFollowsTheLocalZone) {
  // POSIX notation inverts the sign, so this zone is five and a half hours ahead of UTC. 10:00 at
  // +0200 is 08:00 UTC, and adding 5:30 gives 13:30.
  ScopedTimeZone zone("<+0530>-5:30");
  TIdMessage message;
  message.AddHeader("Date: Tue, 15 Dec 2026 10:00:00 +0200");
  message.ProcessHeaders();
  EXPECT_EQ(DateText(message.Date()), "2026-12-15 13:30:00");
}

TEST(MessageTest, PriorityFromHeader) {
  struct Case {
    const char* value;
    TIdMessagePriority expected;
  };
  // An optional leading number 1 to 5, trimmed of blanks and optionally followed by a blank and
  // more text, maps to a level. Text containing "urgent" in any case gives mpHigh, unless it
  // contains "non-urgent", which gives mpLow. Everything else gives mpNormal, including 0, 6,
  // negatives, a value too large for int, level words such as High, and a number glued to text.
  const Case cases[] = {
      {"", TIdMessagePriority::mpNormal},
      {"1", TIdMessagePriority::mpHighest},
      {"  2  ", TIdMessagePriority::mpHigh},
      {"3 (Normal)", TIdMessagePriority::mpNormal},
      {"4", TIdMessagePriority::mpLow},
      {"5 (Lowest)", TIdMessagePriority::mpLowest},
      {"URGENT", TIdMessagePriority::mpHigh},
      {"not urgent at all", TIdMessagePriority::mpHigh},
      {"non-urgent", TIdMessagePriority::mpLow},
      {"High", TIdMessagePriority::mpNormal},
      {"1(Highest)", TIdMessagePriority::mpNormal},  // no blank: not a number
      // Numbers that name no level.
      {"0", TIdMessagePriority::mpNormal},
      {"6", TIdMessagePriority::mpNormal},
      {"-1", TIdMessagePriority::mpNormal},
      {"99999999999", TIdMessagePriority::mpNormal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // PriorityFromHeader is a free function, so these cases need no message or ProcessHeaders
    // call.
    EXPECT_EQ(PriorityFromHeader(c.value), c.expected);
  }
}

// A message with every clearable field set and the kept ones changed.
void FillEverything(TIdMessage& m, const std::string& temp_dir) {
  // Going through ProcessHeaders sets the fields exactly as parsing does. The boundary parameter
  // also pushes one MIME boundary, which ClearBody must leave and ClearHeader must pop.
  for (const char* line : {
           "Content-Type: multipart/mixed; charset=utf-8; boundary=b",
           "Content-Transfer-Encoding: 7bit",
           "Content-Disposition: inline",
           "Subject: subject",
           "From: a@x",
           "To: b@x",
           "Cc: c@x",
           "Bcc: d@x",
           "Message-Id: <id@x>",
           "Newsgroups: pl.test",
           "Organization: org",
           "In-Reply-To: <prev@x>",
           "Disposition-Notification-To: r@x",
           "References: <ref@x>",
           "Reply-To: reply@x",
           "Date: Tue, 15 Dec 2026 10:00:00 +0000",
           "Sender: s@x",
           "X-Priority: 1",
           "MIME-Version: 1.0",
       }) {
    m.AddHeader(line);
  }
  m.ProcessHeaders();
  // These values do not come from header lines, so they are set directly. ConvertPreamble and
  // IsMsgSinglePartMime get the opposite of what ExpectHeaderCleared expects back.
  m.ExtraHeaders().Add("X-Extra: 1");
  m.LastGeneratedHeaders().Add("X-Generated: 1");
  TIdMessageFlagsSet flags;
  flags.Include(TIdMessageFlags::mfSeen);
  m.SetFlags(flags);
  m.SetUID("uid");
  m.SetConvertPreamble(false);
  m.SetIsMsgSinglePartMime(true);
  // One body line and one part let the ClearHeader test see the body untouched and the ClearBody
  // test see it emptied.
  m.Body().push_back("body line");
  m.MessageParts().Add<TIdText>();
  // Kept by every clearing.
  m.SetAttachmentTempDirectory(temp_dir);
  // "XXE" differs from both values SetEncoding assigns, MIME and UUE, so any reset through
  // Encoding during clearing would show.
  m.SetAttachmentEncoding("XXE");
  m.SetIsEncoded(true);
  m.SetNoEncode(true);
  m.SetNoDecode(true);
  m.SetExceptionOnBlockedAttachments(true);
  // The handlers do nothing; ExpectKeptFields checks only that they are still set, through their
  // conversion to bool.
  m.SetOnInitializeISO([](char&, std::string&) {});
  m.SetOnCreateAttachment([](TIdMessage&, const std::vector<std::string>&, TIdAttachment*&) {});
}

// The state every header-clearing call must leave: empty texts and lists, a zero date, mpNormal,
// meDefault, no flags, empty header lists and boundary stack, an empty UID, and ConvertPreamble
// back to true.
void ExpectHeaderCleared(const TIdMessage& m) {
  for (const Field field :
       {Field::kContentType, Field::kCharSet, Field::kTransfer, Field::kDisposition,
        Field::kSubject, Field::kMsgId, Field::kOrganization, Field::kReferences}) {
    SCOPED_TRACE(static_cast<int>(field));
    EXPECT_EQ(FieldText(m, field), "");
  }
  // Summing the five counts checks all address lists at once. A failure therefore does not say
  // which list kept entries.
  EXPECT_EQ(m.FromList().Count() + m.Recipients().Count() + m.CCList().Count() +
                m.BccList().Count() + m.ReplyTo().Count(),
            0);
  EXPECT_TRUE(m.NewsGroups().empty());
  EXPECT_EQ(m.ReceiptRecipient().Text(), "");
  EXPECT_EQ(m.Sender().Text(), "");
  // Zero is the unset date, the same value DateText prints as "none".
  EXPECT_EQ(m.Date(), 0);
  EXPECT_EQ(m.Priority(), TIdMessagePriority::mpNormal);
  EXPECT_EQ(m.Encoding(), TIdMessageEncoding::meDefault);
  EXPECT_TRUE(m.Flags().Empty());
  EXPECT_EQ(m.Headers().Count(), 0);
  EXPECT_EQ(m.ExtraHeaders().Count(), 0);
  EXPECT_EQ(m.LastGeneratedHeaders().Count(), 0);
  EXPECT_EQ(m.MIMEBoundary().Count(), 0);
  EXPECT_EQ(m.UID(), "");
  EXPECT_TRUE(m.ConvertPreamble());
  EXPECT_FALSE(m.IsMsgSinglePartMime());
}

void ExpectKeptFields(const TIdMessage& m, const std::string& temp_dir) {
  // Clearing keeps InReplyTo; only the next ProcessHeaders replaces it. The remaining checks cover
  // values set directly at the end of FillEverything.
  EXPECT_EQ(m.InReplyTo(), "<prev@x>");
  EXPECT_EQ(m.AttachmentTempDirectory(), temp_dir);
  EXPECT_EQ(m.AttachmentEncoding(), "XXE");
  EXPECT_TRUE(m.IsEncoded());
  EXPECT_TRUE(m.NoEncode());
  EXPECT_TRUE(m.NoDecode());
  EXPECT_TRUE(m.ExceptionOnBlockedAttachments());
  EXPECT_TRUE(m.OnInitializeISO());
  EXPECT_TRUE(m.OnCreateAttachment());
}

// ClearHeader resets header state while leaving body lines and parts. The boundary stack counts as
// header state here.
TEST(MessageTest, ClearHeaderResetsTheHeaderFieldsOnly) {
  test::TempDir dir;
  TIdMessage m;
  FillEverything(m, dir.path());
  m.ClearHeader();
  ExpectHeaderCleared(m);
  ExpectKeptFields(m, dir.path());
  EXPECT_EQ(m.Body().size(), 1u);
  EXPECT_EQ(m.MessageParts().Count(), 1);
}

// ClearBody touches only Body and MessageParts. The parsed subject and the pushed boundary stay.
TEST(MessageTest, ClearBodyRemovesPartsAndLinesOnly) {
  test::TempDir dir;
  TIdMessage m;
  FillEverything(m, dir.path());
  m.ClearBody();
  EXPECT_TRUE(m.Body().empty());
  EXPECT_EQ(m.MessageParts().Count(), 0);
  EXPECT_EQ(m.Subject(), "subject");
  EXPECT_EQ(m.MIMEBoundary().Count(), 1);
}

// Clear does both resets but must reuse the Body vector. The address stays the same and the
// capacity grown by the 100 pushes is not released, so one message's buffer serves the next.
TEST(MessageTest, ClearDoesBothAndKeepsTheStorage) {
  test::TempDir dir;
  TIdMessage m;
  FillEverything(m, dir.path());
  for (int i = 0; i < 100; ++i) m.Body().push_back("line");
  const std::size_t body_capacity = m.Body().capacity();
  const std::vector<std::string>* body = &m.Body();
  m.Clear();
  ExpectHeaderCleared(m);
  ExpectKeptFields(m, dir.path());
  EXPECT_TRUE(m.Body().empty());
  EXPECT_EQ(m.MessageParts().Count(), 0);
  EXPECT_EQ(&m.Body(), body);
  EXPECT_EQ(m.Body().capacity(), body_capacity);
}

// Clear leaves In-Reply-To in place, but the next ProcessHeaders overwrites it, with empty when
// the new headers lack that field.
TEST(MessageTest, InReplyToSurvivesClearUntilTheNextHeaders) {
  TIdMessage m;
  m.AddHeader("In-Reply-To: <first@x>");
  m.ProcessHeaders();
  m.Clear();
  EXPECT_EQ(m.InReplyTo(), "<first@x>");
  m.AddHeader("Subject: no reply field");
  m.ProcessHeaders();
  EXPECT_EQ(m.InReplyTo(), "");
}

TEST(MessageTest, CreatedState) {
  TIdMessage m;
  EXPECT_EQ(m.Encoding(), TIdMessageEncoding::meDefault);
  EXPECT_EQ(m.AttachmentEncoding(), "MIME");
  EXPECT_EQ(m.Priority(), TIdMessagePriority::mpNormal);
  EXPECT_TRUE(m.UseNowForDate());
  EXPECT_TRUE(m.ConvertPreamble());
  EXPECT_FALSE(m.NoDecode());
  EXPECT_FALSE(m.ExceptionOnBlockedAttachments());
  // The parts collection records its owning message from construction.
  EXPECT_EQ(m.MessageParts().OwnerMessage(), &m);
  EXPECT_EQ(m.AttachmentTempDirectory(), "");
}

// Setting Encoding forces AttachmentEncoding: meMIME gives MIME and both other values give UUE,
// overriding the QP set just before.
TEST(MessageTest, EncodingSetsAttachmentEncoding) {
  struct Case {
    TIdMessageEncoding encoding;
    const char* attachment_encoding;
  };
  const Case cases[] = {
      {TIdMessageEncoding::meMIME, "MIME"},
      {TIdMessageEncoding::mePlainText, "UUE"},
      {TIdMessageEncoding::meDefault, "UUE"},
  };
  TIdMessage m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attachment_encoding);
    m.SetAttachmentEncoding("QP");
    m.SetEncoding(c.encoding);
    EXPECT_EQ(m.Encoding(), c.encoding);
    EXPECT_EQ(m.AttachmentEncoding(), c.attachment_encoding);
  }

  m.SetEncoding(TIdMessageEncoding::meMIME);
  // Setting AttachmentEncoding directly does not change Encoding, so the link runs only from
  // Encoding.
  m.SetAttachmentEncoding("binhex4");  // set directly: Encoding stays
  EXPECT_EQ(m.Encoding(), TIdMessageEncoding::meMIME);
  // An unaccepted name throws EIdException, and the previous value survives the failed call.
  EXPECT_THROW(m.SetAttachmentEncoding("yEnc"), EIdException);
  EXPECT_EQ(m.AttachmentEncoding(), "binhex4");
  // ClearHeader resets Encoding without going through SetEncoding, so AttachmentEncoding keeps
  // "binhex4".
  m.ClearHeader();  // Encoding reset directly: AttachmentEncoding stays
  EXPECT_EQ(m.Encoding(), TIdMessageEncoding::meDefault);
  EXPECT_EQ(m.AttachmentEncoding(), "binhex4");
}

// SetContentType moves the charset parameter into CharSet. Without one, text types default CharSet
// to us-ascii and other types to empty, and an empty value becomes text/plain. Unlike
// ProcessHeaders, the setter leaves a boundary parameter in the Content-Type.
TEST(MessageTest, ContentTypeSetterTakesOutTheCharset) {
  struct Case {
    const char* value;
    const char* content_type;
    const char* charset;  // starts as "before"
  };
  const Case cases[] = {
      {"", "text/plain", "us-ascii"},
      {"text/html", "text/html", "us-ascii"},
      {"application/pdf", "application/pdf", ""},
      {"text/plain; charset=utf-8; format=flowed", "text/plain; format=flowed", "utf-8"},
      {"image/png; charset=x-binary", "image/png", "x-binary"},
      {"multipart/mixed; boundary=b", "multipart/mixed; boundary=b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TIdMessage m;
    // "before" reveals whether the setter overwrote CharSet; every row does, even with an empty
    // value.
    m.SetCharSet("before");
    m.SetContentType(c.value);
    EXPECT_EQ(m.ContentType(), c.content_type);
    EXPECT_EQ(m.CharSet(), c.charset);
  }
}

// Brackets are added on whichever side lacks one, but an empty id stays empty rather than becoming
// "<>".
TEST(MessageTest, IdentifiersAreBracketed) {
  TIdMessage m;
  m.SetMsgId("a@x");
  EXPECT_EQ(m.MsgId(), "<a@x>");
  m.SetMsgId("<b@x");
  EXPECT_EQ(m.MsgId(), "<b@x>");
  m.SetMsgId("");
  EXPECT_EQ(m.MsgId(), "");
  m.SetInReplyTo("c@x>");
  EXPECT_EQ(m.InReplyTo(), "<c@x>");
}

// From() creates an empty first entry when the list is empty, so even a read raises the count from
// 0 to 1. SetFrom then replaces only that first entry and keeps the second.
TEST(MessageTest, FromIsTheFirstAddressMadeWhenMissing) {
  TIdMessage m;
  EXPECT_EQ(m.FromList().Count(), 0);
  EXPECT_EQ(m.From().Text(), "");
  EXPECT_EQ(m.FromList().Count(), 1);

  m.FromList().SetEMailAddresses("first@x, second@x");
  m.SetFrom(TIdEMailAddressItem("Jan <jan@x>"));
  EXPECT_EQ(m.FromList().Count(), 2);
  EXPECT_EQ(m.From().Address(), "jan@x");
  EXPECT_EQ(m.From().Name(), "Jan");
  EXPECT_EQ(m.FromList().GetItem(1).Address(), "second@x");
}

TEST(MessageTest, UseNowForDate) {
  // "<+0200>-2" is POSIX notation for two hours ahead of UTC, the offset the stamped date must
  // show.
  ScopedTimeZone zone("<+0200>-2");
  TIdMessage m;
  EXPECT_TRUE(m.UseNowForDate());
  m.SetUseNowForDate(true);
  EXPECT_EQ(m.Date(), 0);

  // The UTC reference is taken before the switch, so the difference is the zone offset. Both sides
  // are in days, and 5.0 / 86400 allows five seconds.
  const TDateTime utc_now = UnixTimeToDateTime(std::time(nullptr));
  // Turning UseNowForDate off stamps the current local time into Date once.
  m.SetUseNowForDate(false);
  EXPECT_FALSE(m.UseNowForDate());
  EXPECT_NEAR(m.Date() - utc_now, 2 * kOneHour, 5.0 / 86400);  // local time, not UTC
  const TDateTime set = m.Date();
  // Setting the same value again is no change, so no new time is stamped.
  m.SetUseNowForDate(false);  // no change, no new date
  EXPECT_EQ(m.Date(), set);
  m.SetUseNowForDate(true);
  EXPECT_EQ(m.Date(), 0);
  // An explicit date turns UseNowForDate off.
  m.SetDate(1.5);
  EXPECT_FALSE(m.UseNowForDate());
}

TEST(MessageTest, AttachmentTempDirectoryLosesItsTrailingDelimiter) {
  struct Case {
    const char* value;
    const char* stored;
  };
  // A trailing delimiter is dropped, except that a lone "/" is kept so the root stays distinct
  // from the empty default.
  const Case cases[] = {
      {"/var/mail/tmp/", "/var/mail/tmp"},
      {"/var/mail/tmp", "/var/mail/tmp"},
      {"relative/", "relative"},
      {"/", "/"},  // the root stays a directory, not "the default"
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TIdMessage m;
    m.SetAttachmentTempDirectory(c.value);
    EXPECT_EQ(m.AttachmentTempDirectory(), c.stored);
  }
}

TEST(MessageTest, SettersCopyIntoTheOwnedObjects) {
  TIdMessage m;
  // Addresses of every owned object, compared at the end to show that setters copy into these
  // objects rather than replacing them.
  const void* const owned[] = {&m.Body(),    &m.Headers(),      &m.FromList(),
                               &m.ReplyTo(), &m.Sender(),       &m.NewsGroups(),
                               &m.CCList(),  &m.MessageParts(), &m.ReceiptRecipient()};

  std::vector<std::string> lines = {"a", "b"};
  // Later edits to the source do not reach the message. Passing the message's own list back in, as
  // with SetBody(m.Body()) and SetCCList(m.CCList()), must keep its contents.
  m.SetBody(lines);
  lines.push_back("c");
  EXPECT_EQ(m.Body(), (std::vector<std::string>{"a", "b"}));
  m.SetBody(m.Body());  // onto itself
  EXPECT_EQ(m.Body().size(), 2u);

  // The header list is cleared after the copy, and the message must still hold its one line.
  TIdHeaderList headers(TIdHeaderQuotingType::QuoteRFC822);
  headers.Add("Subject: s");
  m.SetHeaders(headers);
  headers.Clear();
  EXPECT_EQ(m.Headers().Count(), 1);

  TIdEMailAddressList list;
  list.SetEMailAddresses("x@y, z@y");
  m.SetFromList(list);
  m.SetReplyTo(list);
  m.SetCCList(list);
  list.Clear();
  EXPECT_EQ(m.FromList().EMailAddresses(), "x@y, z@y");
  EXPECT_EQ(m.ReplyTo().Count(), 2);
  m.SetCCList(m.CCList());
  EXPECT_EQ(m.CCList().Count(), 2);

  TIdEMailAddressItem sender("s@y");
  m.SetSender(sender);
  // Changing the original item after SetSender must leave the message's copy unchanged.
  sender.SetAddress("changed@y");
  EXPECT_EQ(m.Sender().Address(), "s@y");
  m.SetNewsGroups({"pl.test"});
  m.SetReceiptRecipient(TIdEMailAddressItem("r@y"));
  EXPECT_EQ(m.ReceiptRecipient().Address(), "r@y");

  const void* const after[] = {&m.Body(),    &m.Headers(),      &m.FromList(),
                               &m.ReplyTo(), &m.Sender(),       &m.NewsGroups(),
                               &m.CCList(),  &m.MessageParts(), &m.ReceiptRecipient()};
  EXPECT_TRUE(std::equal(std::begin(owned), std::end(owned), std::begin(after)));
}

// An attachment class of the owner's.
class OwnersAttachment : public TIdAttachment {
 public:
  // Takes the key and collection that TIdMessageParts::Add supplies; the tests create it only
  // through Add.
  OwnersAttachment(CreationKey key, TIdMessageParts& collection)
      : TIdAttachment(key, collection) {}
  // Both the load stream and the temp stream are the in-memory data member, so no files are
  // touched.
  TIdStream& OpenLoadStream() override { return data; }
  void CloseLoadStream() override {}
  TIdStream& PrepareTempStream() override { return data; }
  void FinishTempStream() override {}
  TIdMemoryStream data;
};

// Without a handler, DoCreateAttachment adds a TIdAttachmentFile to the message's parts. The new
// part sits after the existing text part at index 1 and has no stored path yet.
TEST(MessageTest, DoCreateAttachmentMakesAFileAttachmentByDefault) {
  TIdMessage m;
  m.MessageParts().Add<TIdText>();
  TIdMessageParts elsewhere;
  // Points first at a part in another collection, to show the out parameter is overwritten rather
  // than reused.
  TIdAttachment* attachment = &elsewhere.Add<OwnersAttachment>();  // must be overwritten
  m.DoCreateAttachment({"Content-Type=image/png"}, attachment);
  ASSERT_NE(attachment, nullptr);
  EXPECT_NE(dynamic_cast<TIdAttachmentFile*>(attachment), nullptr);
  EXPECT_EQ(attachment->Index(), 1);
  EXPECT_EQ(m.MessageParts().Count(), 2);
  EXPECT_EQ(static_cast<TIdAttachmentFile*>(attachment)->StoredPathName(), "");
}

TEST(MessageTest, OnCreateAttachmentMaySupplyTheObject) {
  TIdMessage m;
  std::vector<std::string> seen_headers;
  const TIdMessage* seen_message = nullptr;
  bool supply = true;
  // The handler gets the message and the header strings unchanged, and may put an attachment it
  // created into the out parameter.
  m.SetOnCreateAttachment([&](TIdMessage& msg, const std::vector<std::string>& headers,
                              TIdAttachment*& attachment) {
    seen_message = &msg;
    seen_headers = headers;
    // This check also runs on the second call, where attachment held the first result, so
    // DoCreateAttachment nulls it before calling the handler.
    EXPECT_EQ(attachment, nullptr);
    // The handler adds its own part, and DoCreateAttachment adds no second one, so the count stays
    // 1.
    if (supply) attachment = &msg.MessageParts().Add<OwnersAttachment>();
  });

  TIdAttachment* attachment = nullptr;
  m.DoCreateAttachment({"Content-Type=application/pdf", "Content-ID=<a@x>"}, attachment);
  EXPECT_EQ(seen_message, &m);
  EXPECT_EQ(seen_headers,
            (std::vector<std::string>{"Content-Type=application/pdf", "Content-ID=<a@x>"}));
  EXPECT_NE(dynamic_cast<OwnersAttachment*>(attachment), nullptr);
  EXPECT_EQ(m.MessageParts().Count(), 1);

  supply = false;  // a handler that supplies nothing gets the default
  // A null result from the handler falls back to the default file attachment, which is added as
  // the second part.
  m.DoCreateAttachment({}, attachment);
  EXPECT_NE(dynamic_cast<TIdAttachmentFile*>(attachment), nullptr);
  EXPECT_EQ(m.MessageParts().Count(), 2);
}

// Include and Exclude change single flags, and Empty turns false once any flag is included.
TEST(MessageTest, FlagsSet) {
  TIdMessageFlagsSet flags;
  EXPECT_TRUE(flags.Empty());
  flags.Include(TIdMessageFlags::mfRecent);
  flags.Include(TIdMessageFlags::mfAnswered);
  EXPECT_TRUE(flags.Contains(TIdMessageFlags::mfRecent));
  EXPECT_TRUE(flags.Contains(TIdMessageFlags::mfAnswered));
  EXPECT_FALSE(flags.Contains(TIdMessageFlags::mfSeen));
  flags.Exclude(TIdMessageFlags::mfRecent);
  EXPECT_FALSE(flags.Contains(TIdMessageFlags::mfRecent));
  EXPECT_FALSE(flags.Empty());
}

}  // namespace
}  // namespace kvmail
