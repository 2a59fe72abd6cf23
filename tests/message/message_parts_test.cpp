/*
 * Tests for the part collection, for text and attachment parts, and for attachment files backed by
 * temporary files. Parts are always made with TIdMessageParts::Add<T>(), in a collection that
 * either stands alone or belongs to a TIdMessage, whose settings for the temp directory, encoding
 * and blocked-attachment exceptions then apply. MemoryAttachment counts the stream hooks, so tests
 * can check that each load pairs prepare with finish and each save pairs open with close, even
 * when the copy throws. FailingStream makes that copy throw partway. The AttachmentFileTest
 * fixture points the message's temp directory at a fresh TempDir, so the files it creates can be
 * found and their deletion checked.
 */
#include "message/message_parts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "message/message.h"
#include "message/temp_file.h"
#include "platform/strings.h"
#include "tests/support/test_files.h"

namespace kvmail {
namespace {

using test::Exists;
using test::ReadFile;
using test::TempDir;

// An attachment kept in memory, counting the calls made on it.
class MemoryAttachment : public TIdAttachment {
 public:
  // Add<MemoryAttachment>() supplies the key and the collection, so the test never builds one by
  // hand.
  MemoryAttachment(CreationKey key, TIdMessageParts& collection)
      : TIdAttachment(key, collection) {}
  // Rewinds to 0 because a preceding load leaves the position at the end; without it a save would
  // copy nothing.
  TIdStream& OpenLoadStream() override {
    ++opened;
    data.SetPosition(0);
    return data;
  }
  void CloseLoadStream() override { ++closed; }
  // Clearing makes a reload replace the bytes: after a failed load has written "partial", the next
  // load of "whole" leaves exactly "whole".
  TIdStream& PrepareTempStream() override {
    ++prepared;
    data.Clear();
    return data;
  }
  void FinishTempStream() override { ++finished; }

  TIdMemoryStream data;
  // Hook counters, read directly by the AttachmentTest cases.
  int opened = 0;
  int closed = 0;
  int prepared = 0;
  int finished = 0;
};

// Gives its bytes, then fails; refuses every write.
class FailingStream : public TIdStream {
 public:
  explicit FailingStream(std::string bytes) : bytes_(std::move(bytes)) {}
  // The first call copies up to `count` bytes and marks the stream as used. Any later call throws,
  // so a copy loop receives "partial" and then an exception instead of end of stream.
  std::size_t Read(char* buffer, std::size_t count) override {
    if (given_) throw EIdException("read failed");
    given_ = true;
    const std::size_t n = std::min(count, bytes_.size());
    bytes_.copy(buffer, n);
    return n;
  }
  // Throws on the first write, so SaveToStream fails before any byte lands.
  void Write(std::string_view) override { throw EIdException("write failed"); }
  std::int64_t Position() const override { return 0; }
  void SetPosition(std::int64_t) override {}
  // Position stays 0, SetPosition is ignored and the size is reported as -1.
  std::int64_t Size() const override { return -1; }

 private:
  std::string bytes_;
  bool given_ = false;
};

// Every byte value, then some text, a few times over.
std::string SampleBytes() {
  // Each round has all 256 byte values, including NUL, CR, LF and high bytes, plus a multi-byte
  // UTF-8 line with CRLF. Any translation of line ends or charset would show up in the comparison.
  std::string bytes;
  for (int round = 0; round < 40; ++round) {
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    bytes += "Zażółć gęślą jaźń\r\n";
  }
  return bytes;
}

// Matched against the base name only, so the directory prefix is checked separately.
const std::regex kTempName(R"(KVMail[0-9A-F]{8}\.tmp)");

// rfind returns npos when there is no '/', and npos + 1 wraps to 0, so "a.tmp" comes back whole.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The collection

TEST(MessagePartsTest, PartsAreAddedAtTheEndAndFreedByIndexOrReference) {
  // A standalone collection has no owner message, and neither do its parts.
  TIdMessageParts parts;
  EXPECT_EQ(parts.OwnerMessage(), nullptr);
  TIdText& first = parts.Add<TIdText>();
  TIdAttachmentFile& second = parts.Add<TIdAttachmentFile>();
  TIdText& third = parts.Add<TIdText>(std::vector<std::string>{"x"});
  EXPECT_EQ(parts.Count(), 3);
  EXPECT_EQ(&parts.Items(1), &second);
  EXPECT_EQ(third.Index(), 2);
  EXPECT_EQ(&third.MessageParts(), &parts);
  EXPECT_EQ(third.OwnerMessage(), nullptr);
  // -1 marks a part with no parent part.
  EXPECT_EQ(first.ParentPart(), -1);

  // Delete shifts the later parts down: `second` moves from index 1 to 0, and `third` from 2 to 1.
  parts.Delete(0);
  EXPECT_EQ(parts.Count(), 2);
  EXPECT_EQ(second.Index(), 0);
  EXPECT_EQ(third.Index(), 1);

  TIdMessageParts other;
  TIdText& foreign = other.Add<TIdText>();
  // Removing a part from another collection changes nothing here, because IndexOf finds no match.
  parts.Remove(foreign);  // not ours: nothing happens
  EXPECT_EQ(parts.Count(), 2);
  EXPECT_EQ(parts.IndexOf(foreign), -1);
  parts.Remove(second);
  EXPECT_EQ(parts.Count(), 1);
  EXPECT_EQ(&parts.Items(0), &third);

  // Items checks bounds on both sides, and so does Delete.
  EXPECT_THROW(parts.Items(1), std::out_of_range);
  EXPECT_THROW(parts.Items(-1), std::out_of_range);
  EXPECT_THROW(parts.Delete(1), std::out_of_range);
  parts.Clear();
  EXPECT_EQ(parts.Count(), 0);
}

TEST(MessagePartsTest, WritingAnItemCopiesIntoTheExistingPart) {
  TIdMessageParts parts;
  TIdText& target = parts.Add<TIdText>();
  TIdText& source = parts.Add<TIdText>(std::vector<std::string>{"one", "two"});
  source.SetContentType("text/html; charset=utf-8");
  // SetItems assigns into the part already at index 0, so the reference `target` stays valid and
  // receives the copy. The charset parameter ends up in CharSet, apart from the media type.
  parts.SetItems(0, source);
  EXPECT_EQ(&parts.Items(0), &target);
  EXPECT_EQ(target.Body(), source.Body());
  EXPECT_EQ(target.ContentType(), "text/html");
  EXPECT_EQ(target.CharSet(), "utf-8");
}

TEST(MessagePartsTest, AttachmentEncodingMustNameARegisteredEncoder) {
  TIdMessageParts parts;
  // A new collection starts with the "MIME" encoder.
  EXPECT_EQ(parts.AttachmentEncoding(), "MIME");
  EXPECT_EQ(parts.MessageEncoderInfo().Name, "MIME");

  // Encoder names are looked up without regard to case ("mime", "xxe"), but the name is stored as
  // the caller spelled it.
  for (const char* name : {"binhex4", "qp", "UUE", "xxe", "mime"}) {
    SCOPED_TRACE(name);
    parts.SetAttachmentEncoding(name);
    EXPECT_EQ(parts.AttachmentEncoding(), name);
    EXPECT_TRUE(SameText(parts.MessageEncoderInfo().Name, name));
  }

  parts.SetAttachmentEncoding("UUE");
  // "base64" is not a registered encoder name. The empty name and a trailing space are also
  // rejected, and each failed set leaves "UUE" in place.
  for (const char* name : {"base64", "", "UUE "}) {
    SCOPED_TRACE(name);
    try {
      parts.SetAttachmentEncoding(name);
      FAIL() << "no exception";
    } catch (const EIdException& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Message encoder not found: ") + name);
    }
    EXPECT_EQ(parts.AttachmentEncoding(), "UUE");
    EXPECT_EQ(parts.MessageEncoderInfo().Name, "UUE");
  }
}

TEST(MessagePartsTest, CountPartsCountsKindsAndContentIds) {
  TIdMessageParts parts;
  parts.Add<TIdText>().SetContentID("<a@x>");
  parts.Add<TIdText>();
  parts.Add<TIdAttachmentFile>().SetContentID("<b@x>");
  parts.Add<MemoryAttachment>();
  // The counts are refreshed by CountParts. MemoryAttachment counts as an attachment like
  // TIdAttachmentFile, and the related count follows the two Content-IDs, not the kind of part.
  parts.CountParts();
  EXPECT_EQ(parts.TextPartCount(), 2);
  EXPECT_EQ(parts.AttachmentCount(), 2);
  EXPECT_EQ(parts.RelatedPartCount(), 2);
  parts.Clear();
  parts.CountParts();
  EXPECT_EQ(parts.TextPartCount() + parts.AttachmentCount() + parts.RelatedPartCount(), 0);
}

// Part fields

TEST(MessagePartTest, TextCopiesTheLinesItIsCreatedWith) {
  TIdMessageParts parts;
  std::vector<std::string> lines = {"first", "", "first"};
  TIdText& text = parts.Add<TIdText>(lines);
  // Changing the caller's vector after Add leaves the body alone, because the lines were copied.
  lines.push_back("later");
  EXPECT_EQ(text.Body(), (std::vector<std::string>{"first", "", "first"}));
  EXPECT_TRUE(parts.Add<TIdText>().Body().empty());
  EXPECT_EQ(text.PartType(), TIdMessagePartType::mptText);
  EXPECT_EQ(parts.Add<TIdAttachmentFile>().PartType(), TIdMessagePartType::mptAttachment);
}

TEST(MessagePartTest, ContentTypeTakesOutCharsetAndName) {
  // Each case gives the value passed to SetContentType and what should then be seen in the header,
  // the accessor, CharSet and Name.
  struct Case {
    const char* value;
    const char* field;    // stored in Headers; empty = no field
    const char* read;     // ContentType() of a text part
    const char* charset;  // starts as "before"
    const char* name;     // starts as "before"
  };
  // charset and name are removed from the stored field, while other parameters such as x-mac-type
  // stay. An empty quoted charset leaves CharSet unchanged, and "; charset=utf-8" stores no field
  // yet still sets the charset.
  const Case cases[] = {
      {"text/plain; charset=ISO-8859-2; name=\"a b.txt\"", "text/plain", "text/plain", "ISO-8859-2",
       "a b.txt"},
      {"application/pdf; name=x.pdf; x-mac-type=PDF", "application/pdf; x-mac-type=PDF",
       "application/pdf", "before", "x.pdf"},
      {"text/plain; charset=\"\"", "text/plain", "text/plain", "before", "before"},
      {"TEXT/Plain", "TEXT/Plain", "TEXT/Plain", "before", "before"},
      {"", "", "", "before", "before"},
      {"; charset=utf-8", "", "", "utf-8", "before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TIdMessageParts parts;
    TIdText& part = parts.Add<TIdText>();
    part.SetCharSet("before");
    part.SetName("before");
    // The old field is replaced, or removed when the new value yields no media type.
    part.Headers().Add("Content-Type: old/old");
    part.SetContentType(c.value);
    EXPECT_EQ(part.Headers().Values("Content-Type"), c.field);
    // The field exists exactly when a non-empty field is expected.
    EXPECT_EQ(part.Headers().IndexOfName("Content-Type") >= 0, *c.field != '\0');
    EXPECT_EQ(part.ContentType(), c.read);
    EXPECT_EQ(part.CharSet(), c.charset);
    EXPECT_EQ(part.Name(), c.name);
  }
}

TEST(MessagePartTest, TextAndAttachmentReadTypeAndDispositionWithoutParameters) {
  TIdMessageParts parts;
  TIdText& text = parts.Add<TIdText>();
  TIdAttachmentFile& file = parts.Add<TIdAttachmentFile>();
  for (TIdMessagePart* part : {static_cast<TIdMessagePart*>(&text),
                               static_cast<TIdMessagePart*>(&file)}) {
    // A folded continuation line is included; both accessors stop at the first ';' and trim the
    // space before it.
    part->Headers().Add("Content-Type: text/plain;");
    part->Headers().Add("\tformat=flowed");
    part->Headers().Add("Content-Disposition: inline ; size=10");
    EXPECT_EQ(part->ContentType(), "text/plain");
    EXPECT_EQ(part->ContentDisposition(), "inline");
  }
}

TEST(MessagePartTest, ContentDispositionTakesTheDecodedFileName) {
  struct Case {
    const char* value;
    const char* field;
    const char* file_name;  // starts as "before"
  };
  // An encoded-word filename is decoded. A malformed one decodes to nothing and keeps the earlier
  // name, and in every case the filename parameter is taken out of the stored field.
  const Case cases[] = {
      {"attachment; filename=\"=?utf-8?B?WmHFvMOzxYLEhw==?=.txt\"", "attachment",
       "Zażółć.txt"},
      {"attachment; filename=report.pdf; size=12", "attachment; size=12", "report.pdf"},
      {"inline", "inline", "before"},
      // A name that decodes to nothing leaves the old one.
      {"attachment; filename=\"=?utf-8?B?YWJ?=\"", "attachment", "before"},
      {"", "", "before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TIdMessageParts parts;
    TIdAttachmentFile& part = parts.Add<TIdAttachmentFile>();
    part.SetFileName("before");
    part.SetContentDisposition(c.value);
    EXPECT_EQ(part.Headers().Values("Content-Disposition"), c.field);
    EXPECT_EQ(part.FileName(), c.file_name);
  }
}

TEST(MessagePartTest, PlainFieldsLiveInHeaders) {
  using Setter = void (TIdMessagePart::*)(std::string_view);
  using Getter = std::string (TIdMessagePart::*)() const;
  struct Case {
    const char* field;
    Setter set;
    Getter get;
  };
  // Each setter stores its value verbatim, parameters included, under its own field name; setting
  // "" removes the field.
  const Case cases[] = {
      {"Content-Transfer-Encoding", &TIdMessagePart::SetContentTransfer,
       &TIdMessagePart::ContentTransfer},
      {"Content-ID", &TIdMessagePart::SetContentID, &TIdMessagePart::ContentID},
      {"Content-Location", &TIdMessagePart::SetContentLocation, &TIdMessagePart::ContentLocation},
      {"Content-Description", &TIdMessagePart::SetContentDescription,
       &TIdMessagePart::ContentDescription},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    TIdMessageParts parts;
    TIdMessagePart& part = parts.Add<TIdText>();
    (part.*c.set)("value; with=params");
    EXPECT_EQ(part.Headers().Count(), 1);
    EXPECT_EQ(part.Headers()[0], std::string(c.field) + ": value; with=params");
    EXPECT_EQ((part.*c.get)(), "value; with=params");
    (part.*c.set)("");
    EXPECT_EQ(part.Headers().Count(), 0);
    EXPECT_EQ((part.*c.get)(), "");
  }
}

TEST(MessagePartTest, GetCharSetReadsTheParameter) {
  TIdMessageParts parts;
  const TIdText& part = parts.Add<TIdText>();
  // The parameter name matches without regard to case, and surrounding quotes are removed.
  EXPECT_EQ(part.GetCharSet("text/plain; CHARSET=\"iso-8859-2\""), "iso-8859-2");
  EXPECT_EQ(part.GetCharSet("text/plain; format=flowed"), "");
  EXPECT_EQ(part.GetCharSet(""), "");
}

TEST(MessagePartTest, ResolveContentType) {
  TIdMessage message;
  TIdMessageParts& parts = message.MessageParts();
  parts.Add<TIdText>().Headers().Add("Content-Type: Multipart/Digest; boundary=d");
  parts.Add<TIdText>().Headers().Add("Content-Type: multipart/mixed; boundary=m");
  TIdText& part = parts.Add<TIdText>();

  struct Case {
    const char* why;
    TIdMessageEncoding encoding;
    int parent;
    const char* value;
    const char* expected;
  };
  // A non-empty value always gives its media type. An empty one gives a default only under meMIME:
  // message/rfc822 when the parent part's type is multipart/digest (compared without case), and
  // text/plain otherwise.
  const Case cases[] = {
      {"a value gives its media type", TIdMessageEncoding::mePlainText, 0,
       "Text/HTML; charset=x", "Text/HTML"},
      {"top level of a MIME message", TIdMessageEncoding::meMIME, -1, "", "text/plain"},
      {"inside a digest", TIdMessageEncoding::meMIME, 0, "", "message/rfc822"},
      {"inside a mixed part", TIdMessageEncoding::meMIME, 1, "", "text/plain"},
      {"inside a part without type", TIdMessageEncoding::meMIME, 2, "", "text/plain"},
      {"plain message", TIdMessageEncoding::mePlainText, -1, "", ""},
      {"message of unknown kind", TIdMessageEncoding::meDefault, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    message.SetEncoding(c.encoding);
    // The parent is an index into the same collection, so parent 0 is the digest part and parent 2
    // is the part itself, which has no type.
    part.SetParentPart(c.parent);
    EXPECT_EQ(part.ResolveContentType(c.value), c.expected);
  }

  message.SetEncoding(TIdMessageEncoding::meMIME);
  // Index 7 is past the three parts, so the parent lookup throws out_of_range.
  part.SetParentPart(7);
  EXPECT_THROW(part.ResolveContentType(""), std::out_of_range);

  // Without an owner message there is no encoding, so no default applies.
  TIdMessageParts ownerless;
  EXPECT_EQ(ownerless.Add<TIdText>().ResolveContentType(""), "");
}

TEST(MessagePartTest, AssignCopiesFieldsAndTheBodyOfText) {
  TIdMessageParts parts;
  TIdText& source = parts.Add<TIdText>(std::vector<std::string>{"line"});
  source.SetContentType("text/plain; charset=utf-8; name=n");
  source.SetContentDisposition("inline; filename=f.txt");
  source.ExtraHeaders().Add("X-Extra: 1");
  // Set only on the source, to show that Assign leaves the parent index alone.
  source.SetParentPart(4);

  TIdText& text = parts.Add<TIdText>(std::vector<std::string>{"old"});
  text.Assign(source);
  EXPECT_EQ(text.Body(), source.Body());
  EXPECT_EQ(text.Headers().Lines(), source.Headers().Lines());
  EXPECT_EQ(text.ExtraHeaders().Lines(), source.ExtraHeaders().Lines());
  EXPECT_EQ(text.CharSet(), "utf-8");
  EXPECT_EQ(text.Name(), "n");
  EXPECT_EQ(text.FileName(), "f.txt");
  EXPECT_EQ(text.ParentPart(), -1);  // its place in the tree is its own

  TIdAttachmentFile& file = parts.Add<TIdAttachmentFile>();
  // Text to attachment copies the header fields. Attachment to text copies the fields, such as
  // FileName, but leaves the text's own body.
  file.Assign(source);
  EXPECT_EQ(file.ContentType(), "text/plain");
  TIdText& other = parts.Add<TIdText>(std::vector<std::string>{"kept"});
  other.Assign(file);
  EXPECT_EQ(other.Body(), std::vector<std::string>{"kept"});
  EXPECT_EQ(other.FileName(), "f.txt");
}

// Attachment files

class AttachmentFileTest : public ::testing::Test {
 protected:
  // Every attachment file made through the fixture's message lands in the per-test directory.
  void SetUp() override { message_.SetAttachmentTempDirectory(dir_.path()); }

  TIdAttachmentFile& NewAttachment() {
    return message_.MessageParts().Add<TIdAttachmentFile>();
  }

  TempDir dir_;
  TIdMessage message_;
};

TEST_F(AttachmentFileTest, ACallersFileIsNamedButNotOwned) {
  struct Case {
    const char* given;
    const char* file_name;
  };
  // FileName is whatever follows the last '/'. "C:" is not a separator, and a path ending in '/'
  // gives an empty name. The stored path is exactly what was given.
  const Case cases[] = {
      {"/home/user/report.pdf", "report.pdf"},
      {"report.pdf", "report.pdf"},
      {"C:report.pdf", "C:report.pdf"},
      {"dir/", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    TIdAttachmentFile& part = message_.MessageParts().Add<TIdAttachmentFile>(c.given);
    EXPECT_EQ(part.FileName(), c.file_name);
    EXPECT_EQ(part.StoredPathName(), c.given);
    EXPECT_FALSE(part.FileIsTempFile());
  }

  // Clear must not delete a file the caller supplied, because it is not a temp file.
  test::WriteFile(dir_ / "mine.bin", "mine");
  NewAttachment();
  message_.MessageParts().Add<TIdAttachmentFile>(dir_ / "mine.bin");
  message_.Clear();
  EXPECT_EQ(ReadFile(dir_ / "mine.bin"), "mine");
}

TEST_F(AttachmentFileTest, PrepareTempStreamCreatesAPrivateFileInTheDirectory) {
  TIdAttachmentFile& part = NewAttachment();
  TIdStream& stream = part.PrepareTempStream();
  const std::string path = part.StoredPathName();
  // The path starts with the configured directory and a '/'.
  EXPECT_EQ(path.rfind(dir_.path() + "/", 0), 0u);
  EXPECT_TRUE(std::regex_match(BaseName(path), kTempName)) << path;
  EXPECT_TRUE(part.FileIsTempFile());
  // Owner read and write only.
  EXPECT_EQ(test::ModeOf(path), 0600u);

  // Line-sized writes are held back until the end.
  const std::string bytes = SampleBytes();
  // Writing 57-byte pieces leaves the file on disk shorter than the data until FinishTempStream
  // flushes the buffer.
  for (std::size_t i = 0; i < bytes.size(); i += 57) stream.Write(bytes.substr(i, 57));
  EXPECT_LT(test::SizeOnDisk(path), static_cast<long long>(bytes.size()));
  part.FinishTempStream();
  // The file is still present at finish, so the part is not blocked.
  EXPECT_FALSE(part.AttachmentBlocked());
  EXPECT_EQ(ReadFile(path), bytes);
}

TEST_F(AttachmentFileTest, AnEmptyDirectoryMeansTheDefaultTemporaryDirectory) {
  message_.SetAttachmentTempDirectory("");
  TIdAttachmentFile& part = NewAttachment();
  part.PrepareTempStream();
  part.FinishTempStream();
  const std::string path = part.StoredPathName();
  // The default directory is used as a prefix directly, and the rest of the path must be the bare
  // temp name.
  EXPECT_EQ(path.rfind(DefaultTempDirectory(), 0), 0u) << path;
  EXPECT_TRUE(std::regex_match(path.substr(DefaultTempDirectory().size()), kTempName)) << path;
  message_.Clear();
  EXPECT_FALSE(Exists(path));
}

TEST_F(AttachmentFileTest, AMissingDirectoryMeansTheCurrentOne) {
  TempDir cwd;
  test::ScopedCurrentDir in(cwd.path());
  // A missing directory gives a bare relative name. The test changes into a throwaway directory so
  // that file lands there.
  message_.SetAttachmentTempDirectory(dir_ / "missing");
  TIdAttachmentFile& part = NewAttachment();
  part.PrepareTempStream().Write("x");
  part.FinishTempStream();
  EXPECT_TRUE(std::regex_match(part.StoredPathName(), kTempName)) << part.StoredPathName();
  EXPECT_EQ(ReadFile(cwd / part.StoredPathName()), "x");
}

TEST_F(AttachmentFileTest, TemporaryFilesGoWithTheirParts) {
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    TIdAttachmentFile& part = NewAttachment();
    part.PrepareTempStream().Write("data");
    part.FinishTempStream();
    paths.push_back(part.StoredPathName());
  }
  // Several files in the same millisecond still get names of their own.
  EXPECT_NE(paths[0], paths[1]);
  EXPECT_NE(paths[1], paths[2]);

  // Deleting one part removes only its file, and Clear removes the others.
  message_.MessageParts().Delete(1);
  EXPECT_FALSE(Exists(paths[1]));
  EXPECT_TRUE(Exists(paths[0]));
  message_.Clear();
  EXPECT_FALSE(Exists(paths[0]));
  EXPECT_FALSE(Exists(paths[2]));

  // Destroying the message removes a temp file even when the stream was never finished.
  std::string open_path;
  {
    TIdMessage message;
    message.SetAttachmentTempDirectory(dir_.path());
    TIdAttachmentFile& part = message.MessageParts().Add<TIdAttachmentFile>();
    part.PrepareTempStream().Write("never finished");
    open_path = part.StoredPathName();
    EXPECT_TRUE(Exists(open_path));
  }
  EXPECT_FALSE(Exists(open_path));
}

TEST_F(AttachmentFileTest, PreparingAgainDeletesTheEarlierFile) {
  TIdAttachmentFile& part = NewAttachment();
  part.PrepareTempStream().Write("first");
  part.FinishTempStream();
  part.PrepareTempStream().Write("second");
  part.FinishTempStream();
  // Within the same millisecond the freed name may well be chosen again.
  const auto files = std::distance(std::filesystem::directory_iterator(dir_.path()),
                                   std::filesystem::directory_iterator());
  EXPECT_EQ(files, 1);
  EXPECT_EQ(ReadFile(part.StoredPathName()), "second");
}

TEST_F(AttachmentFileTest, AFileRemovedBeforeTheEndBlocksTheAttachment) {
  struct Case {
    const char* why;
    bool owned_by_message;
    bool exception_on_blocked;
    bool raises;
  };
  // Blocking is always recorded; whether it throws depends on the message setting, and a part with
  // no owner message always throws.
  const Case cases[] = {
      {"default: marked, no exception", true, false, false},
      {"the message asks for the exception", true, true, true},
      {"no owner message", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TIdMessageParts ownerless;
    message_.SetExceptionOnBlockedAttachments(c.exception_on_blocked);
    TIdAttachmentFile& part = c.owned_by_message ? NewAttachment()
                                                 : ownerless.Add<TIdAttachmentFile>();
    TIdStream& stream = part.PrepareTempStream();
    stream.Write("scanned away");
    // Removing the file between prepare and finish is what gets the part marked as blocked.
    ASSERT_EQ(::unlink(part.StoredPathName().c_str()), 0);
    if (c.raises) {
      try {
        part.FinishTempStream();
        FAIL() << "no exception";
      } catch (const EIdMessageCannotLoad& e) {
        // The message names the stored path of the removed file.
        EXPECT_EQ(std::string(e.what()), "Attachment " + part.StoredPathName() + " is blocked.");
      }
    } else {
      EXPECT_NO_THROW(part.FinishTempStream());
    }
    // Blocked in every case, thrown or not.
    EXPECT_TRUE(part.AttachmentBlocked());
    message_.Clear();
  }
}

TEST_F(AttachmentFileTest, SaveToFileCopiesAndReplaces) {
  TIdAttachmentFile& part = NewAttachment();
  part.PrepareTempStream().Write("attached bytes");
  // Saving before FinishTempStream still includes bytes not yet flushed.
  part.SaveToFile(dir_ / "early.bin");  // buffered bytes included before the end
  EXPECT_EQ(ReadFile(dir_ / "early.bin"), "attached bytes");
  part.FinishTempStream();

  // The target is older and longer, so equality shows it is replaced whole rather than overwritten
  // at the front.
  test::WriteFile(dir_ / "copy.bin", "an older and longer file");
  part.SaveToFile(dir_ / "copy.bin");
  EXPECT_EQ(ReadFile(dir_ / "copy.bin"), "attached bytes");
  EXPECT_TRUE(Exists(part.StoredPathName()));

  struct Case {
    const char* why;
    std::string target;
  };
  // Both failures give the same generic message, and the temp file keeps its bytes afterwards.
  const Case failures[] = {
      {"no such directory", dir_ / "missing/copy.bin"},
      {"the file onto itself", part.StoredPathName()},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.why);
    try {
      part.SaveToFile(c.target);
      FAIL() << "no exception";
    } catch (const EIdException& e) {
      EXPECT_STREQ(e.what(), "Error saving attachment.");
    }
  }
  EXPECT_EQ(ReadFile(part.StoredPathName()), "attached bytes");

  // The part names a path that does not exist, so there is nothing to copy.
  TIdAttachmentFile& missing = message_.MessageParts().Add<TIdAttachmentFile>(dir_ / "gone");
  EXPECT_THROW(missing.SaveToFile(dir_ / "copy2.bin"), EIdException);
}

TEST_F(AttachmentFileTest, StreamsRoundTripEveryByte) {
  const std::string bytes = SampleBytes();
  TIdAttachmentFile& part = NewAttachment();
  TIdMemoryStream source(bytes);
  // The source is left at its end on purpose; the load still copies every byte.
  source.SetPosition(static_cast<std::int64_t>(bytes.size()));  // loading reads from the start
  part.LoadFromStream(source);
  EXPECT_TRUE(part.FileIsTempFile());
  EXPECT_EQ(ReadFile(part.StoredPathName()), bytes);

  TIdMemoryStream saved;
  // SaveToStream writes at the current position, so the "head:" already there is kept.
  saved.Write("head:");
  part.SaveToStream(saved);
  EXPECT_EQ(saved.Bytes(), "head:" + bytes);

  test::WriteFile(dir_ / "in.bin", bytes);
  TIdAttachmentFile& loaded = NewAttachment();
  loaded.LoadFromFile(dir_ / "in.bin");
  EXPECT_EQ(ReadFile(loaded.StoredPathName()), bytes);
  // A missing source file raises EIdFileError.
  EXPECT_THROW(NewAttachment().LoadFromFile(dir_ / "absent.bin"), EIdFileError);
}

// The general attachment operations, on an attachment that is no file.

TEST(AttachmentTest, LoadAndSaveFinishAndCloseEvenWhenCopyingFails) {
  TIdMessageParts parts;
  MemoryAttachment& part = parts.Add<MemoryAttachment>();

  // The copy gets "partial" and then throws, yet prepare and finish run once each.
  FailingStream failing_source("partial");
  EXPECT_THROW(part.LoadFromStream(failing_source), EIdException);
  EXPECT_EQ(part.prepared, 1);
  EXPECT_EQ(part.finished, 1);

  TIdMemoryStream good("whole");
  part.LoadFromStream(good);
  EXPECT_EQ(part.finished, 2);
  EXPECT_EQ(part.data.Bytes(), "whole");

  // Write throws at once, yet open and close still run once each.
  FailingStream failing_destination("");
  EXPECT_THROW(part.SaveToStream(failing_destination), EIdException);
  EXPECT_EQ(part.opened, 1);
  EXPECT_EQ(part.closed, 1);
}

TEST(AttachmentTest, FileOperationsGoThroughTheStreams) {
  TempDir dir;
  TIdMessageParts parts;
  MemoryAttachment& part = parts.Add<MemoryAttachment>();
  test::WriteFile(dir / "in.bin", "file bytes");
  // LoadFromFile and SaveToFile go through the overridden stream hooks, which is why `data` holds
  // the file's bytes and `closed` counts the save.
  part.LoadFromFile(dir / "in.bin");
  EXPECT_EQ(part.data.Bytes(), "file bytes");

  test::WriteFile(dir / "out.bin", "longer old content");
  part.SaveToFile(dir / "out.bin");
  EXPECT_EQ(ReadFile(dir / "out.bin"), "file bytes");
  EXPECT_EQ(part.closed, 1);
}

}  // namespace
}  // namespace kvmail
