// The "LISTME" parser: the servers' own datagram, and everything a stranger
// could send to the announcement port instead.
#include "announcement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using meta::announcement;
using meta::parse_result;

// Puts the parts into the frame without checking them, so a test can pass a wrong count of numbers
// or an overlong text. The final zero byte is added as a string of its own, since a literal would
// end before it.
std::string Datagram(const std::string& numbers, const std::string& version, const std::string& description) {
  return "LISTME " + numbers + " \x01" + version + "\x01" + description + std::string("\x01", 1) + std::string(1, '\0');
}

// The size is passed along, so the parser gets zero bytes in the middle and bytes behind the last
// one as well.
parse_result Parse(const std::string& d, announcement* out) {
  return meta::ParseAnnouncement(reinterpret_cast<const uint8_t*>(d.data()), d.size(), out);
}

TEST(Announcement, ReadsTheServersOwnDatagram) {
  // The literals are split after \x01 because a hex escape takes in every hex digit that follows,
  // and both "1" and "F" are hex digits.
  std::string d = std::string("LISTME 1 0 5 1 1 \x01") + "1.3.2\x01" + "Friday league\x01" + std::string(1, '\0');
  // 7 for the keyword and its space, 9 for the numbers, 2 up to the first 0x01, 5 + 1 for the
  // version, 13 + 1 for the description and the zero byte: 39.
  ASSERT_EQ(d.size(), 39u);
  announcement a;
  ASSERT_EQ(Parse(d, &a), parse_result::ok);
  EXPECT_EQ(a.dedicated, 1);
  EXPECT_EQ(a.lightning, 0);
  EXPECT_EQ(a.gametime, 5);
  EXPECT_EQ(a.players, 1);
  EXPECT_EQ(a.followers, 1);
  EXPECT_EQ(a.version, "1.3.2");
  EXPECT_EQ(a.description, "Friday league");
  // Formatting the parsed values must give back the same bytes, which ties the writer and the
  // parser to one format.
  EXPECT_EQ(meta::FormatAnnouncement(a), d);
}

TEST(Announcement, AcceptsEveryValueAtItsLimits) {
  struct accepted {
    std::string datagram;
    int gametime;
    std::string version;
    std::string description;
  };
  // Accepted are a game length of -1 or 1 to 60, up to two players, a version of 1 to 15
  // characters and a description of 0 to 49 bytes. Control and high bytes pass unchanged in a
  // description, though a version with them is refused.
  const std::vector<accepted> cases = {
      {Datagram("0 1 -1 0 0", "1.3.2", "BadConfig"), -1, "1.3.2", "BadConfig"},
      {Datagram("0 1 1 2 0", "x", ""), 1, "x", ""},
      {Datagram("1 1 60 2 1", std::string(15, 'v'), std::string(49, 'd')), 60, std::string(15, 'v'),
       std::string(49, 'd')},
      // An inner 0x01 belongs to the description: it runs to the last one.
      {Datagram("0 0 5 0 1", "2.0", "a\x01" "b"), 5, "2.0", "a\x01" "b"},
      {Datagram("0 0 5 0 1", "1.3.2", "\x01"), 5, "1.3.2", "\x01"},
      {Datagram("0 0 5 0 1", "1.3.2", "caf\xc3\xa9 \xff\x80 \x1b[2J"), 5, "1.3.2", "caf\xc3\xa9 \xff\x80 \x1b[2J"},
  };
  for (const accepted& c : cases) {
    announcement a;
    // A failed parse ends the test, because the fields below would then hold only their defaults.
    ASSERT_EQ(Parse(c.datagram, &a), parse_result::ok) << c.description;
    EXPECT_EQ(a.gametime, c.gametime);
    EXPECT_EQ(a.version, c.version);
    EXPECT_EQ(a.description, c.description);
  }
}

TEST(Announcement, RefusesBadDatagramsWithoutTouchingTheResult) {
  // The valid datagram from which the cut and extended cases are made. Its first 12 bytes end
  // after the third number, its first 30 after "Friday".
  const std::string good = Datagram("1 0 5 1 1", "1.3.2", "Friday league");
  struct refused {
    const char* name;
    std::string datagram;
    parse_result expected;
  };
  // The expected result tells a broken form from a bad value: 61 is a readable number outside the
  // limits, while 1000 has too many digits to be read as one at all. Likewise -1 players is out of
  // range, but +5 is malformed.
  std::vector<refused> cases = {
      {"empty", "", parse_result::malformed},
      {"keyword only", std::string("LISTME", 7), parse_result::malformed},
      {"truncated in the numbers", good.substr(0, 12), parse_result::malformed},
      {"truncated in the description", good.substr(0, 30), parse_result::malformed},
      {"no zero byte", good.substr(0, good.size() - 1), parse_result::malformed},
      {"bytes after the zero byte", good + "x", parse_result::malformed},
      {"a zero byte inside", Datagram("1 0 5 1 1", "1.3.2", std::string("a\0b", 3)), parse_result::malformed},
      {"no 0x01 at all", std::string("LISTME 1 0 5 1 1 1.3.2 Friday", 30), parse_result::malformed},
      {"one 0x01 only", std::string("LISTME 1 0 5 1 1 \x01" "1.3.2", 24) + std::string(1, '\0'), parse_result::malformed},
      {"two 0x01 only", std::string("LISTME 1 0 5 1 1 \x01" "1.3.2\x01", 25) + std::string(1, '\0'),
       parse_result::malformed},
      {"text after the last 0x01", good.substr(0, good.size() - 1) + "x" + std::string(1, '\0'),
       parse_result::malformed},
      {"four numbers", Datagram("1 0 5 1", "1.3.2", "x"), parse_result::malformed},
      {"six numbers", Datagram("1 0 5 1 1 1", "1.3.2", "x"), parse_result::malformed},
      {"two spaces", Datagram("1  0 5 1 1", "1.3.2", "x"), parse_result::malformed},
      {"a letter for a number", Datagram("1 0 x 1 1", "1.3.2", "x"), parse_result::malformed},
      {"a plus sign", Datagram("1 0 +5 1 1", "1.3.2", "x"), parse_result::malformed},
      {"four digits", Datagram("1 0 1000 1 1", "1.3.2", "x"), parse_result::malformed},
      {"lower-case keyword", "listme" + good.substr(6), parse_result::malformed},
      {"dedicated 2", Datagram("2 0 5 1 1", "1.3.2", "x"), parse_result::out_of_range},
      {"lightning -1", Datagram("1 -1 5 1 1", "1.3.2", "x"), parse_result::out_of_range},
      {"game length 0", Datagram("1 0 0 1 1", "1.3.2", "x"), parse_result::out_of_range},
      {"game length 61", Datagram("1 0 61 1 1", "1.3.2", "x"), parse_result::out_of_range},
      {"game length -2", Datagram("1 0 -2 1 1", "1.3.2", "x"), parse_result::out_of_range},
      {"three players", Datagram("1 0 5 3 1", "1.3.2", "x"), parse_result::out_of_range},
      {"players -1", Datagram("1 0 5 -1 1", "1.3.2", "x"), parse_result::out_of_range},
      {"followers 2", Datagram("1 0 5 1 2", "1.3.2", "x"), parse_result::out_of_range},
      {"empty version", Datagram("1 0 5 1 1", "", "x"), parse_result::bad_version},
      {"version of 16", Datagram("1 0 5 1 1", std::string(16, '1'), "x"), parse_result::bad_version},
      {"version with a control byte", Datagram("1 0 5 1 1", "1.3\x1b", "x"), parse_result::bad_version},
      {"version with a high byte", Datagram("1 0 5 1 1", "1.3\xff", "x"), parse_result::bad_version},
      {"description of 50", Datagram("1 0 5 1 1", "1.3.2", std::string(50, 'd')), parse_result::long_description},
      {"the largest UDP datagram", Datagram("1 0 5 1 1", "1.3.2", std::string(65507 - 26, 'd')),
       parse_result::long_description},
  };
  // The frame around the description takes 26 bytes with these numbers and this version. 65507 is
  // the most a UDP datagram over IPv4 can carry: 65535 less 20 for the IP header and 8 for the UDP
  // header. The check reads the last entry, so that case has to stay at the end.
  ASSERT_EQ(cases.back().datagram.size(), 65507u);
  for (const refused& c : cases) {
    announcement a;
    // A marker that a refusal must leave in place. With the version still at its empty default, it
    // shows that a parse failing late has not already written the parts it had read.
    a.description = "untouched";
    // EXPECT lets the remaining cases run after a failure, and the name tells which one it was.
    EXPECT_EQ(Parse(c.datagram, &a), c.expected) << c.name;
    EXPECT_EQ(a.description, "untouched") << c.name;
    EXPECT_EQ(a.version, "") << c.name;
  }
}

}  // namespace
