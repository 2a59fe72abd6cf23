/*
 * Tests the address item and list. An item parses one field value into a name and an address and
 * formats them back through Text, and a list splits a whole field into items and joins their texts
 * with ", ". The tables give, for each input, the parsed parts and the expected read-back, which
 * drops comments and redundant brackets and adds quoting only where needed. Malformed input must
 * still give a fixed, defined result rather than an error, while indexing a list out of range
 * throws std::out_of_range.
 */
#include "headers/email_address.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/strings.h"

namespace kvmail {
namespace {

// Sets the parts directly, without parsing, so a name or address holding specials is stored
// exactly as given.
TIdEMailAddressItem Item(std::string_view name, std::string_view address) {
  TIdEMailAddressItem item;
  item.SetName(name);
  item.SetAddress(address);
  return item;
}

// "name|address" for each item, to compare whole lists in one line.
std::vector<std::string> Pairs(const TIdEMailAddressList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) {
    out.push_back(list.GetItem(i).Name() + '|' + list.GetItem(i).Address());
  }
  return out;
}

// ---- One address -----------------------------------------------------------

struct ParseRow {
  const char* source;
  const char* text;
  const char* name;
  const char* address;
  // Expected Text() of the parsed item, which need not equal the input: comments go, and a name
  // equal to the address ignoring case is left out.
  const char* readBack;
};

void ExpectParses(const ParseRow& row) {
  SCOPED_TRACE(testing::Message() << row.source << ": " << row.text);
  // Constructing from text parses it at once.
  const TIdEMailAddressItem item(row.text);
  EXPECT_EQ(item.Name(), row.name);
  EXPECT_EQ(item.Address(), row.address);
  EXPECT_EQ(item.Text(), row.readBack);
}

TEST(EMailAddressItemTest, ReadsWellFormedAddresses) {
  const ParseRow rows[] = {
      {"name-addr", "John Doe <a@b.c>", "John Doe", "a@b.c", "John Doe <a@b.c>"},
      {"addr-spec", "a@b.c", "", "a@b.c", "a@b.c"},
      {"angle-addr alone", "  <a@b.c>  ", "", "a@b.c", "a@b.c"},
      {"quoted name with a comma", "\"Doe, John\" <a@b.c>", "Doe, John", "a@b.c",
       "\"Doe, John\" <a@b.c>"},
      {"RFC 5322 A.1.2", "\"Joe Q. Public\" <john.q.public@example.com>", "Joe Q. Public",
       "john.q.public@example.com", "\"Joe Q. Public\" <john.q.public@example.com>"},
      {"RFC 5322 A.1.2", "Who? <one@y.test>", "Who?", "one@y.test", "Who? <one@y.test>"},
      {"trailing comment is dropped", "a@b.c (John)", "", "a@b.c", "a@b.c"},
      {"nested comment is dropped", "a@b.c (x (y) z)", "", "a@b.c", "a@b.c"},
      {"comment inside the name", "John (Jr) Doe <a@b.c>", "John Doe", "a@b.c",
       "John Doe <a@b.c>"},
      {"RFC 5322 A.5", "Pete(A nice \\) chap) <pete(his account)@silly.test(his host)>", "Pete",
       "pete@silly.test", "Pete <pete@silly.test>"},
      {"blanks around the domain's dots", "<a@b . c>", "", "a@b.c", "a@b.c"},
      {"quoted pair in a quoted name", "\"O\\\"Brien, Pat\" <pat@x.y>", "O\"Brien, Pat",
       "pat@x.y", "\"O\\\"Brien, Pat\" <pat@x.y>"},
      {"escaped backslash in a quoted name", "\"a\\\\b\" <x@y>", "a\\b", "x@y",
       "\"a\\\\b\" <x@y>"},
      {"quoted local part", "<\"a b\"@c.d>", "", "a b@c.d", "<\"a b\"@c.d>"},
      {"bare quoted local part", "\"a b\"@c.d", "", "a b@c.d", "<\"a b\"@c.d>"},
      {"quoted name and quoted local part", "\"John Doe\" <\"john doe\"@x.y>", "John Doe",
       "john doe@x.y", "John Doe <\"john doe\"@x.y>"},
      {"name equal to the address is not repeated", "A@B.C <a@b.c>", "A@B.C", "a@b.c",
       "a@b.c"},
      {"name with an empty address", "Name <>", "Name", "", "Name <>"},
      {"non-ASCII name is quoted", "Łukasz Nowak <l@x.pl>", "Łukasz Nowak", "l@x.pl",
       "\"Łukasz Nowak\" <l@x.pl>"},
      {"tab in a name", "John\tDoe <a@b.c>", "John\tDoe", "a@b.c", "\"John\tDoe\" <a@b.c>"},
      {"name before a bare address", "John a@b.c", "John", "a@b.c", "John <a@b.c>"},
      {"address without domain", "Post Master <postmaster>", "Post Master", "postmaster",
       "Post Master <postmaster>"},
  };
  for (const ParseRow& row : rows) ExpectParses(row);
}

// The blank before '@' stays part of the local part, which is why its read-back quotes "a ".
TEST(EMailAddressItemTest, MalformedAddressesGiveADefinedResult) {
  // Leftover text after the address is glued onto the name without a blank, and an unterminated
  // quote takes the rest of the value, leaving both parts empty.
  const ParseRow rows[] = {
      {"empty", "", "", "", ""},
      {"blank", " \t ", "", "", ""},
      {"empty angle brackets", "<>", "", "", ""},
      {"blank before '@' kept", "<a @b.c>", "", "a @b.c", "<\"a \"@b.c>"},
      {"second address goes to the name", "John <a@b.c> d@e.f", "Johnd@e.f", "a@b.c",
       "\"Johnd@e.f\" <a@b.c>"},
      {"unescaped inner quotes are kept", "\"John \"Johnny\" Doe\" <j@x.y>",
       "John \"Johnny\" Doe", "j@x.y", "\"John \\\"Johnny\\\" Doe\" <j@x.y>"},
      {"text glued to an opening quote", "a\"b c\" <x@y>", "ab c", "x@y", "ab c <x@y>"},
      {"unterminated quote swallows the rest", "\"John <a@b.c>", "", "", ""},
      {"unterminated comment", "a@b.c (John", "", "a@b.c", "a@b.c"},
      {"unclosed angle bracket", "John <a@b.c", "John", "a@b.c", "John <a@b.c>"},
      {"stray '>'", "a@b.c>", "", "a@b.c>", "a@b.c>"},
      {"lone backslash in a quote", "\"abc\\", "abc", "", "abc <>"},
      {"only specials", "<(\"@\\)>", "", "", ""},
  };
  for (const ParseRow& row : rows) ExpectParses(row);
}

TEST(EMailAddressItemTest, FormatsNamesAndLocalPartsWithTheQuotingTheyNeed) {
  struct Row {
    const char* name;
    const char* address;
    // Expected Text() of the item built from name and address by the setters.
    const char* text;
  };
  // The local part is quoted as soon as any character falls outside the unquoted set shown in the
  // atext row, and the address splits at its last '@', so an '@' inside the local part is quoted
  // too.
  const Row rows[] = {
      {"", "", ""},
      {"John", "", "John <>"},
      {"", "a@b.c", "a@b.c"},
      {"John Doe", "a@b.c", "John Doe <a@b.c>"},
      {"a@b.c", "A@B.C", "A@B.C"},
      {"Doe, John", "a@b.c", "\"Doe, John\" <a@b.c>"},
      {"a\\b\"c", "x@y", "\"a\\\\b\\\"c\" <x@y>"},
      {"", "a.b@c.d", "a.b@c.d"},
      {"", "!#$%&'*+-/=?_`{}|~@c.d", "!#$%&'*+-/=?_`{}|~@c.d"},
      {"", "a b@c.d", "<\"a b\"@c.d>"},
      {"", "a.b c@d", "<\"a.b c\"@d>"},  // the dot does not end the check
      {"", "a\"b\\c@d", "<\"a\\\"b\\\\c\"@d>"},
      {"", "a@b@c", "<\"a@b\"@c>"},  // split at the last '@'
      {"", "ü@x", "<\"ü\"@x>"},
      {"X", "local", "X <local>"},
      {"X", "a b", "X <\"a b\">"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.name << " / " << row.address);
    const TIdEMailAddressItem item = Item(row.name, row.address);
    EXPECT_EQ(item.Text(), row.text);
    // Whatever is formatted reads back as the same item (a name equal to the
    // address is the one thing not written).
    const TIdEMailAddressItem back(item.Text());
    EXPECT_EQ(back.Address(), row.address);
    // A name equal to the address ignoring case is not written, so its read-back name cannot be
    // compared.
    if (!SameText(row.name, row.address)) {
      EXPECT_EQ(back.Name(), row.name);
    }
  }
}

TEST(EMailAddressItemTest, DomainAndUser) {
  struct Row {
    const char* address;
    const char* user;
    const char* domain;
  };
  // Without an '@' both sides read empty; otherwise the split is at the last '@', so "a@b@c" has
  // user "a@b".
  const Row rows[] = {
      {"a@b.c", "a", "b.c"},
      {"a@b@c", "a@b", "c"},
      {"local", "", ""},
      {"@b.c", "", "b.c"},
      {"a@", "a", ""},
      {"", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    const TIdEMailAddressItem item = Item("", row.address);
    EXPECT_EQ(item.User(), row.user);
    EXPECT_EQ(item.Domain(), row.domain);
  }
}

TEST(EMailAddressItemTest, WritingDomainOrUserReplacesOnlyThatSide) {
  TIdEMailAddressItem item = Item("N", "a@b.c");
  item.SetDomain("x.y");
  EXPECT_EQ(item.Address(), "a@x.y");
  item.SetUser("u");
  EXPECT_EQ(item.Address(), "u@x.y");
  EXPECT_EQ(item.Name(), "N");

  // A quoted local part may hold an '@'; both sides split at the last one.
  item.SetAddress("a@b@c");
  item.SetDomain("d");
  EXPECT_EQ(item.Address(), "a@b@d");
  item.SetUser("x@y");
  EXPECT_EQ(item.Address(), "x@y@d");
  EXPECT_EQ(item.User(), "x@y");

  // With no '@', SetDomain keeps the old text as the user while SetUser keeps it as the domain.
  item.SetAddress("local");
  item.SetDomain("d");
  EXPECT_EQ(item.Address(), "local@d");
  item.SetAddress("host.example");
  item.SetUser("u");
  EXPECT_EQ(item.Address(), "u@host.example");
}

TEST(EMailAddressItemTest, AssignCopiesNameAndAddress) {
  TIdEMailAddressItem target = Item("old", "old@x");
  target.Assign(Item("New", "new@y"));
  EXPECT_EQ(target, Item("New", "new@y"));
}

// ---- Address lists ---------------------------------------------------------

struct ListRow {
  const char* source;
  const char* value;
  std::vector<std::string> items;  // name|address
  // EMailAddresses() of the list: item texts joined by ", ", with groups and empty entries gone.
  const char* readBack;
};

void ExpectList(const ListRow& row) {
  SCOPED_TRACE(testing::Message() << row.source << ": " << row.value);
  TIdEMailAddressList list;
  list.SetEMailAddresses(row.value);
  EXPECT_EQ(Pairs(list), row.items);
  EXPECT_EQ(list.EMailAddresses(), row.readBack);
}

TEST(EMailAddressListTest, SplitsWellFormedFields) {
  // Group names and their ':' and ';' are dropped and the members become plain items, so a group
  // holding none adds nothing.
  const ListRow rows[] = {
      {"empty field", "", {}, ""},
      {"one address", "a@b.c", {"|a@b.c"}, "a@b.c"},
      {"two addresses", "a@b.c, d@e.f", {"|a@b.c", "|d@e.f"}, "a@b.c, d@e.f"},
      {"RFC 5322 A.1.2 To", "Mary Smith <mary@x.test>, jdoe@example.org, Who? <one@y.test>",
       {"Mary Smith|mary@x.test", "|jdoe@example.org", "Who?|one@y.test"},
       "Mary Smith <mary@x.test>, jdoe@example.org, Who? <one@y.test>"},
      {"RFC 5322 A.1.2 Cc", "<boss@nil.test>, \"Giant; \\\"Big\\\" Box\" <sysservices@example.net>",
       {"|boss@nil.test", "Giant; \"Big\" Box|sysservices@example.net"},
       "boss@nil.test, \"Giant; \\\"Big\\\" Box\" <sysservices@example.net>"},
      {"RFC 5322 A.1.3 group", "A Group:Ed Jones <c@a.test>,joe@where.test,John <jdoe@one.test>;",
       {"Ed Jones|c@a.test", "|joe@where.test", "John|jdoe@one.test"},
       "Ed Jones <c@a.test>, joe@where.test, John <jdoe@one.test>"},
      {"RFC 5322 A.1.3 empty group", "Undisclosed recipients:;", {}, ""},
      {"two groups", "G: a@b.c; H: d@e.f;", {"|a@b.c", "|d@e.f"}, "a@b.c, d@e.f"},
      {"comma in a quoted name", "\"Doe, John\" <a@b.c>, x@y.z", {"Doe, John|a@b.c", "|x@y.z"},
       "\"Doe, John\" <a@b.c>, x@y.z"},
      {"comma in a comment", "a@b.c (x, y), d@e.f", {"|a@b.c", "|d@e.f"}, "a@b.c, d@e.f"},
      {"escaped quote before a comma", "\"a\\\" ,b\" <x@y>", {"a\" ,b|x@y"},
       "\"a\\\" ,b\" <x@y>"},
      {"tabs and trailing semicolon", "a@b.c;\t", {"|a@b.c"}, "a@b.c"},
  };
  for (const ListRow& row : rows) ExpectList(row);
}

TEST(EMailAddressListTest, MalformedFieldsLeaveOutEmptyEntries) {
  // Empty entries are dropped, yet a lone "<>" making up the whole field stays as one empty item
  // with empty text.
  const ListRow rows[] = {
      {"empty entry between commas", "a@b.c,, d@e.f", {"|a@b.c", "|d@e.f"}, "a@b.c, d@e.f"},
      {"<> between commas", "a@b.c, <>, d@e.f", {"|a@b.c", "|d@e.f"}, "a@b.c, d@e.f"},
      {"<> alone has no separator", "<>", {"|"}, ""},
      {"only commas", " , ,, ", {}, ""},
      {"group of a comment only", "G: (only comment);", {}, ""},
      {"group of <> only", "G: <>;", {}, ""},
      {"unclosed group", "G: a@b.c, d@e.f", {"|a@b.c", "|d@e.f"}, "a@b.c, d@e.f"},
      {"unterminated quote", "\"a, b@c.d", {}, ""},
      {"unterminated comment", "a@b.c (x, d@e.f", {"|a@b.c"}, "a@b.c"},
      {"stray backslash at the end", "a@b.c, \"x\\", {"|a@b.c", "x|"}, "a@b.c, x <>"},
  };
  for (const ListRow& row : rows) ExpectList(row);
}

TEST(EMailAddressListTest, ItemsAddressedByIndex) {
  TIdEMailAddressList list;
  TIdEMailAddressItem& first = list.Add();
  first.SetText("a@b.c");
  // Add returns a reference to the new, empty item, which SetText then parses into.
  list.Add().SetText("N <d@e.f>");
  EXPECT_EQ(&list.GetItem(0), &first);  // references stay valid as items are added
  list.SetItem(0, Item("X", "x@y.z"));
  EXPECT_EQ(list.EMailAddresses(), "X <x@y.z>, N <d@e.f>");
  list.Delete(0);
  EXPECT_EQ(list.EMailAddresses(), "N <d@e.f>");
  // Negative indexes and indexes at or past Count() throw rather than wrap or clamp.
  EXPECT_THROW(list.GetItem(1), std::out_of_range);
  EXPECT_THROW(list.GetItem(-1), std::out_of_range);
  EXPECT_THROW(list.SetItem(5, Item("", "")), std::out_of_range);
  EXPECT_THROW(list.Delete(1), std::out_of_range);
}

TEST(EMailAddressListTest, AddItemsAndFillTStrings) {
  TIdEMailAddressList source;
  source.SetEMailAddresses("A <a@x>, b@y");
  TIdEMailAddressList target;
  target.SetEMailAddresses("c@z");
  // AddItems appends copies of the source's items after the existing c@z.
  target.AddItems(source);
  target.AddItems(target);  // appending a list to itself doubles it
  std::vector<std::string> strings = {"kept"};
  // FillTStrings appends each item's Text and keeps what the vector held before.
  target.FillTStrings(strings);
  EXPECT_EQ(strings, (std::vector<std::string>{"kept", "c@z", "A <a@x>", "b@y", "c@z",
                                               "A <a@x>", "b@y"}));
  source.GetItem(0).SetName("changed");  // copies, not shared items
  EXPECT_EQ(target.GetItem(1).Name(), "A");
}

TEST(EMailAddressListTest, GetDomainsListsEachDomainOnceInLowerCase) {
  TIdEMailAddressList list;
  list.SetEMailAddresses("a@Example.ORG, b@other.net, c@example.org, local, d@OTHER.net");
  std::vector<std::string> domains = {"stale"};
  // GetDomains replaces the vector's contents, lower-cases each domain, keeps first-seen order,
  // and gives an address without '@' the empty domain.
  list.GetDomains(domains);
  EXPECT_EQ(domains, (std::vector<std::string>{"example.org", "other.net", ""}));
}

TEST(EMailAddressListTest, SortByDomainIsStableAndKeepsItemsWhole) {
  TIdEMailAddressList list;
  // The first item's Text would not read back as the same item: sorting must
  // move items, not texts.
  list.Add() = Item("Spaces  Inside", "z@b.org");
  // Texts are parsed, so these items carry no name.
  list.Add().SetText("y@a.org");
  list.Add().SetText("x@B.org");
  list.Add().SetText("w@a.org");
  list.Add().SetText("v@c.org");
  list.SortByDomain();
  EXPECT_EQ(Pairs(list), (std::vector<std::string>{"|y@a.org", "|w@a.org", "Spaces  Inside|z@b.org",
                                                   "|x@B.org", "|v@c.org"}));
}

TEST(EMailAddressListTest, AddressesByDomainCopiesMatchingItems) {
  TIdEMailAddressList list;
  // The comma inside the quoted name does not split the field.
  list.SetEMailAddresses("A <a@x.org>, b@y.org, \"C, Jr\" <c@X.ORG>");
  TIdEMailAddressList found;
  found.SetEMailAddresses("old@z");
  list.AddressesByDomain(found, "x.org");
  EXPECT_EQ(Pairs(found), (std::vector<std::string>{"A|a@x.org", "C, Jr|c@X.ORG"}));
  // With the list as its own target, only the matching items remain.
  list.AddressesByDomain(list, "y.org");  // into itself
  EXPECT_EQ(Pairs(list), (std::vector<std::string>{"|b@y.org"}));
}

}  // namespace
}  // namespace kvmail
