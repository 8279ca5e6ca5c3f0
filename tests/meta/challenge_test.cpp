// The challenge's token and datagrams: a token holds only for the address
// and port it was made for, within its life, from our own secret; the
// challenge is padded to its size; and the answer parser takes the server's
// answer and nothing else.
#include "challenge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using meta::announcement;
using meta::challenge_secret;
using meta::endpoint;
using meta::parse_result;
using meta::token_check;

endpoint At(uint32_t ip, uint16_t port) {
  endpoint e;
  e.ip = ip;
  e.port = port;
  return e;
}

// The address keeps its first octet in the high byte (0xC6 is 198), and port 8550 is 0x2166. These
// give the bytes c6 33 64 01 and 21 66 of the MAC input described below.
const endpoint kGame = At(0xC6336401, 8550);  // 198.51.100.1:8550

// EXPECT_TRUE rather than ASSERT_TRUE, because gtest's fatal assertions work only in functions
// that return void. If Make fails, the test is marked failed but still goes on with the secret.
challenge_secret Made() {
  challenge_secret secret;
  EXPECT_TRUE(secret.Make());
  return secret;
}

// The token's layout, against HMAC-SHA256 computed elsewhere (Python's hmac
// with the key 00 01 .. 1f over c6 33 64 01 | 21 66 | 00 00 12 34 56 78 9a bc).
TEST(Challenge, TokenIsTheTimeAndTheMacOfAddressPortAndTime) {
  unsigned char key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i);
  challenge_secret secret;
  secret.Use(key);
  // Twelve hex digits of time, then 32 of MAC, half of the 64 a full HMAC-SHA256 has: 44 in all.
  // The next expectation compares whole tokens, so the clock's high bits must stay out of the
  // MAC's input as well as the written time.
  EXPECT_EQ(secret.Token(kGame, 0x123456789abcLL), "123456789abc" "ee7ea18b75a8ed31b9c92acc5db12bb5");
  // Only the clock's low 48 bits are written.
  EXPECT_EQ(secret.Token(kGame, 0x7f00123456789abcLL), secret.Token(kGame, 0x123456789abcLL));
}

TEST(Challenge, TokenHoldsOnlyForItsEndpointWithinItsLife) {
  // Two secrets made separately: a token from the second must fail under the first, though its
  // time and endpoint are right.
  challenge_secret secret = Made(), other = Made();
  const int64_t sent = 5000000;
  const std::string token = secret.Token(kGame, sent);
  ASSERT_EQ(token.size(), meta::kTokenLength);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  std::string wrongMac = token;
  // Picks a digit that surely differs from the present one, so the case can't turn into a valid
  // token by chance.
  wrongMac.back() = wrongMac.back() == '0' ? '1' : '0';
  std::string laterTime = token;
  // Index 11 is the last time digit. 5000000 is 0x4c4b40, so 0000004c4b40 becomes 0000004c4b41,
  // one millisecond later and still within the token's life at sent + 12. Only the MAC can give
  // the change away.
  laterTime[11] = laterTime[11] == '0' ? '1' : '0';  // the time changed, the MAC not
  std::string upper = token;
  // The time part holds the letters c and b, so the upper-case copy differs from the token even if
  // the MAC happens to have no letters.
  for (char& c : upper) c = static_cast<char>(toupper(c));
  struct check_case {
    const char* what;
    std::string token;
    endpoint from;
    int64_t at;
    token_check result;
    int rtt;
  };
  // The life includes its last millisecond: sent + kTokenLifeMs is valid, one more is expired. A
  // token whose time lies ahead of the clock is bad_token, not expired.
  const check_case cases[] = {
      {"valid, answered 12 ms later", token, kGame, sent + 12, token_check::valid, 12},
      {"valid at once", token, kGame, sent, token_check::valid, 0},
      {"valid at the end of its life", token, kGame, sent + meta::kTokenLifeMs, token_check::valid,
       static_cast<int>(meta::kTokenLifeMs)},
      {"expired a millisecond later", token, kGame, sent + meta::kTokenLifeMs + 1, token_check::expired, -1},
      {"expired long after", token, kGame, sent + 3600000, token_check::expired, -1},
      {"from the future", token, kGame, sent - 1, token_check::bad_token, -1},
      {"a wrong MAC", wrongMac, kGame, sent + 12, token_check::bad_token, -1},
      {"another time under the same MAC", laterTime, kGame, sent + 12, token_check::bad_token, -1},
      {"from another address", token, At(kGame.ip + 1, kGame.port), sent + 12, token_check::bad_token, -1},
      {"from another port", token, At(kGame.ip, kGame.port + 1), sent + 12, token_check::bad_token, -1},
      {"another metaserver's", other.Token(kGame, sent), kGame, sent + 12, token_check::bad_token, -1},
      {"upper-case digits", upper, kGame, sent + 12, token_check::bad_token, -1},
      {"one digit short", token.substr(1), kGame, sent + 12, token_check::bad_token, -1},
      {"one digit more", token + "0", kGame, sent + 12, token_check::bad_token, -1},
      {"empty", "", kGame, sent + 12, token_check::bad_token, -1},
      {"not hex", std::string(44, 'g'), kGame, sent + 12, token_check::bad_token, -1},
      {"a zero byte inside", token.substr(0, 20) + std::string(1, '\0') + token.substr(21), kGame, sent + 12,
       token_check::bad_token, -1},
  };
  for (const check_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts at -1, the value the refused cases expect, so a round-trip time reported along with a
    // refusal would fail the test.
    int rtt = -1;
    EXPECT_EQ(secret.Check(c.token, c.from, c.at, &rtt), c.result);
    EXPECT_EQ(rtt, c.rtt);
  }
}

TEST(Challenge, DatagramIsTheTokenPaddedToItsSize) {
  std::string token = Made().Token(kGame, 1);
  std::string d = meta::ChallengeDatagram(token);
  ASSERT_EQ(d.size(), meta::kChallengeBytes);
  // 14 is the length of "LISTCHALLENGE " with its space. With a 44-digit token the text ends after
  // 58 bytes, and the rest must be zero.
  EXPECT_EQ(d.substr(0, 14 + token.size()), "LISTCHALLENGE " + token);
  EXPECT_EQ(d.find_first_not_of('\0', 14 + token.size()), std::string::npos) << "zero bytes to the end";
}

// Drops the seven characters that open a formatted announcement, leaving the numbers, the texts
// and the closing zero byte, which in an answer follow the token and a space.
std::string Fields(const announcement& a) { return meta::FormatAnnouncement(a).substr(7); }

announcement Friday() {
  announcement a;
  a.dedicated = 1;
  a.gametime = 5;
  a.players = 1;
  a.followers = 1;
  a.version = "1.3.2";
  a.description = "Friday league";
  return a;
}

// The size is passed explicitly, so zero bytes within or at the end of the string count as part of
// the datagram.
parse_result Parse(const std::string& d, std::string* token, announcement* info) {
  return meta::ParseAnswer(reinterpret_cast<const uint8_t*>(d.data()), d.size(), token, info);
}

TEST(Challenge, AnswerParserReadsTheServersAnswer) {
  // The literals are split after \x01 because a hex escape takes in every hex digit that follows:
  // "\x01Friday" would begin with \x01F. The zero byte is added as a string of its own, since a
  // conversion from a literal stops at the first zero.
  std::string d = std::string("LISTRESPONSE ab12 1 0 5 1 1 \x01") + "1.3.2\x01" + "Friday league\x01" +
                  std::string(1, '\0');
  std::string token;
  announcement info;
  ASSERT_EQ(Parse(d, &token, &info), parse_result::ok);
  // Four digits are enough here: the parser judges the token's form, and whether it is genuine is
  // for challenge_secret::Check.
  EXPECT_EQ(token, "ab12");
  EXPECT_EQ(info, Friday());
  // The longest answer a game server (version 1.3.2) gives one of our
  // tokens fits in the challenge.
  announcement longest;
  longest.dedicated = longest.lightning = longest.followers = 1;
  longest.gametime = -1;
  longest.players = 2;
  longest.version = "1.3.2";
  longest.description = std::string(meta::kLongestDescription, 'd');
  std::string answer = "LISTRESPONSE " + std::string(meta::kTokenLength, 'a') + " " + Fields(longest);
  // 13 for the keyword and space, 44 for the token, 1 for a space and 69 for the fields. Of those
  // 69, 20 are numbers, separators and the zero byte, which leaves 49 for the description.
  EXPECT_EQ(answer.size(), 127u);
  EXPECT_LE(answer.size(), meta::kChallengeBytes);
  ASSERT_EQ(Parse(answer, &token, &info), parse_result::ok);
  EXPECT_EQ(info, longest);
}

TEST(Challenge, AnswerParserRefusesEverythingElse) {
  const std::string fields = Fields(Friday());
  const std::string token(44, 'c');
  // Each copy breaks a single field of an otherwise good announcement, so the result must name
  // that field. A description of 50 is one character over the longest allowed.
  announcement outOfRange = Friday(), longText = Friday(), badVersion = Friday();
  outOfRange.players = 3;
  longText.description = std::string(50, 'd');
  badVersion.version = "";
  struct refused_case {
    const char* what;
    std::string datagram;
    parse_result result;
  };
  // In "a bare PONG" the count of 5 takes in the literal's own terminating zero. With no space
  // after the token, the fields' leading 1 reads as a 45th hex digit, leaving four numbers instead
  // of five.
  const refused_case cases[] = {
      {"empty", "", parse_result::malformed},
      {"a bare PONG", std::string("PONG", 5), parse_result::malformed},
      {"the keyword alone", "LISTRESPONSE", parse_result::malformed},
      {"the keyword in lower case", "listresponse " + token + " " + fields, parse_result::malformed},
      {"no space after the keyword", "LISTRESPONSEx " + token + " " + fields, parse_result::malformed},
      {"no token", "LISTRESPONSE  " + fields, parse_result::malformed},
      {"an upper-case token", "LISTRESPONSE ABCD " + fields, parse_result::malformed},
      {"a token of 65 digits", "LISTRESPONSE " + std::string(65, 'a') + " " + fields, parse_result::malformed},
      {"no space after the token", "LISTRESPONSE " + token + fields, parse_result::malformed},
      {"a token and nothing more", "LISTRESPONSE " + token + std::string(1, '\0'), parse_result::malformed},
      {"two spaces after the token", "LISTRESPONSE " + token + "  " + fields, parse_result::malformed},
      {"a LISTME inside", "LISTRESPONSE " + token + " LISTME " + fields, parse_result::malformed},
      {"no zero byte", "LISTRESPONSE " + token + " " + fields.substr(0, fields.size() - 1), parse_result::malformed},
      {"padding after the zero byte", "LISTRESPONSE " + token + " " + fields + std::string(8, '\0'),
       parse_result::malformed},
      {"players out of range", "LISTRESPONSE " + token + " " + Fields(outOfRange), parse_result::out_of_range},
      {"a description of 50", "LISTRESPONSE " + token + " " + Fields(longText), parse_result::long_description},
      {"an empty version", "LISTRESPONSE " + token + " " + Fields(badVersion), parse_result::bad_version},
  };
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both outputs are filled beforehand to show that a refusal writes neither, even when the
    // token was well formed and only a later field was wrong.
    std::string read = "unchanged";
    announcement info;
    info.description = "unchanged";
    EXPECT_EQ(Parse(c.datagram, &read, &info), c.result);
    EXPECT_EQ(read, "unchanged");
    EXPECT_EQ(info.description, "unchanged");
  }
  // Every answer cut short by one byte or more is refused.
  std::string whole = "LISTRESPONSE " + token + " " + fields;
  std::string read;
  announcement info;
  // The buffer stays whole and only the stated size shrinks, so a parser that read past its size
  // would find a complete answer and wrongly return ok.
  for (size_t size = 0; size < whole.size(); ++size)
    EXPECT_NE(meta::ParseAnswer(reinterpret_cast<const uint8_t*>(whole.data()), size, &read, &info),
              parse_result::ok)
        << size;
  // The same bytes at full length parse, which shows that the refusals above came from the cut
  // alone.
  EXPECT_EQ(Parse(whole, &read, &info), parse_result::ok);
}

}  // namespace
