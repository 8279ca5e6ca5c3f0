// Parsing of every server message, well-formed and malformed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "message.h"

using namespace tessarin;

namespace {

// Parses a text as the server sends it: the text and one zero byte.
ParseStatus ParseText(const std::string& text, ServerMessage& out) {
  // The datagram is gone once this function returns, yet the tests read the text and numbers
  // afterwards. The parsed message must therefore hold its own data and not point into the input.
  std::string datagram = text;
  datagram.push_back('\0');
  return ParseServerMessage(datagram.data(), datagram.size(), out);
}

// Takes only the first numberCount values, so the comparison checks the count too and ignores
// whatever lies behind it in the array.
std::vector<int> Numbers(const ServerMessage& m) { return std::vector<int>(m.numbers, m.numbers + m.numberCount); }

struct WellFormed {
  const char* text;
  MessageKind kind;
  std::vector<int> numbers;
  // With nullptr the text is not compared at all, so such a case says nothing about what the
  // parser leaves in it.
  const char* textField;  // nullptr: no text field
};

// Prints a case by its text (the default printer would dump the struct's raw
// bytes, padding included).
void PrintTo(const WellFormed& c, std::ostream* os) { *os << c.text; }

class WellFormedMessage : public ::testing::TestWithParam<WellFormed> {};

// Runs once for each listed case. A failed parse ends that case at once, since the fields checked
// below would mean nothing.
TEST_P(WellFormedMessage, ParsesToItsKindAndValues) {
  const WellFormed& c = GetParam();
  ServerMessage m;
  ASSERT_EQ(ParseText(c.text, m), ParseStatus::Ok) << c.text;
  EXPECT_EQ(m.kind, c.kind);
  EXPECT_EQ(Numbers(m), c.numbers);
  if (c.textField) {
    EXPECT_STREQ(m.text, c.textField);
  }
}

// Several cases mark the edges of what is accepted. A block's column may be -1, the first TIMELEFT
// number may be negative, and PING takes 2147483647, the largest 32-bit int. Chat text keeps
// double and trailing spaces, and PLAYSOUND parses with or without its newline. A nickname of 19
// characters still fits.
INSTANTIATE_TEST_SUITE_P(
    ServerMessageKinds, WellFormedMessage,
    ::testing::Values(
        WellFormed{"CONNECTIONACCEPTED", MessageKind::ConnectionAccepted, {}, nullptr},
        WellFormed{"CONNECTIONDENIED Nickname in use!", MessageKind::ConnectionDenied, {}, "Nickname in use!"},
        WellFormed{"CONNECTIONDENIED Already logged in.", MessageKind::ConnectionDenied, {}, "Already logged in."},
        WellFormed{"YOUAREALONE", MessageKind::YouAreAlone, {}, nullptr},
        WellFormed{"YOUARENONE", MessageKind::YouAreNone, {}, nullptr},
        WellFormed{"YOUARETWO", MessageKind::YouAreTwo, {}, nullptr},
        WellFormed{"YOURNICK alice", MessageKind::YourNick, {}, "alice"},
        WellFormed{"ENEMYNICK bob_19_characters__", MessageKind::EnemyNick, {}, "bob_19_characters__"},
        WellFormed{"YOURBLOCK 3 5 0 4 1", MessageKind::YourBlock, {3, 5, 0, 4, 1}, nullptr},
        WellFormed{"ENEMYBLOCK 0 -1 24 6 3", MessageKind::EnemyBlock, {0, -1, 24, 6, 3}, nullptr},
        WellFormed{"YOURBLOCKDELETED 2", MessageKind::YourBlockDeleted, {2}, nullptr},
        WellFormed{"ENEMYBLOCKDELETED 4", MessageKind::EnemyBlockDeleted, {4}, nullptr},
        WellFormed{"YOURSLOTS 1 0 3 7 2 2 0", MessageKind::YourSlots, {1, 0, 3, 7, 2, 2, 0}, nullptr},
        WellFormed{"ENEMYSLOTS 7 7 7 7 7 4 7", MessageKind::EnemySlots, {7, 7, 7, 7, 7, 4, 7}, nullptr},
        WellFormed{"YOUCANSHOOT", MessageKind::YouCanShoot, {}, nullptr},
        WellFormed{"ENEMYCANSHOOT", MessageKind::EnemyCanShoot, {}, nullptr},
        WellFormed{"YOUNOSHOOT", MessageKind::YouNoShoot, {}, nullptr},
        WellFormed{"ENEMYNOSHOOT", MessageKind::EnemyNoShoot, {}, nullptr},
        WellFormed{"YOUNEWGAME", MessageKind::YouNewGame, {}, nullptr},
        WellFormed{"ENEMYNEWGAME", MessageKind::EnemyNewGame, {}, nullptr},
        WellFormed{"YOUNONEWGAME", MessageKind::YouNoNewGame, {}, nullptr},
        WellFormed{"ENEMYNONEWGAME", MessageKind::EnemyNoNewGame, {}, nullptr},
        WellFormed{"NEWGAME", MessageKind::NewGame, {}, nullptr},
        WellFormed{"YOURSCORE 325", MessageKind::YourScore, {325}, nullptr},
        WellFormed{"ENEMYSCORE 0", MessageKind::EnemyScore, {0}, nullptr},
        WellFormed{"YOURLINES 12", MessageKind::YourLines, {12}, nullptr},
        WellFormed{"ENEMYLINES 3", MessageKind::EnemyLines, {3}, nullptr},
        WellFormed{"YOUWON", MessageKind::YouWon, {}, nullptr},
        WellFormed{"YOULOST", MessageKind::YouLost, {}, nullptr},
        WellFormed{"TIMELEFT 30000 1", MessageKind::TimeLeft, {30000, 1}, nullptr},
        WellFormed{"TIMELEFT -5999 6000", MessageKind::TimeLeft, {-5999, 6000}, nullptr},
        WellFormed{"PINGTIME 35 9999", MessageKind::PingTime, {35, 9999}, nullptr},
        WellFormed{"PING 1", MessageKind::Ping, {1}, nullptr},
        WellFormed{"PING 2147483647", MessageKind::Ping, {2147483647}, nullptr},
        WellFormed{"PONG", MessageKind::Pong, {}, nullptr},
        WellFormed{"YOUARE 1", MessageKind::YouAre, {1}, nullptr},
        WellFormed{"CHAT <alice> hi  there ", MessageKind::Chat, {}, "<alice> hi  there "},
        WellFormed{"CHAT (eve) watching", MessageKind::Chat, {}, "(eve) watching"},
        WellFormed{"CHAT Join: eve", MessageKind::Chat, {}, "Join: eve"},
        WellFormed{"PLAYSOUND 0\n", MessageKind::PlaySound, {0}, nullptr},
        WellFormed{"PLAYSOUND 1\n", MessageKind::PlaySound, {1}, nullptr},
        WellFormed{"PLAYSOUND 1", MessageKind::PlaySound, {1}, nullptr}));

TEST(BoardMessage, CellsReadRowAfterRow) {
  // The text starts as all zeros, so each digit set below must turn up at its own index and
  // nowhere else that is checked. Index 391 is the last of the 392 cells, and row 10, column 4 is
  // index 144.
  std::string cells(kBoardCells, '0');
  cells[0] = '3';                  // row 0, column 0
  cells[14 * 27 + 13] = '5';       // row 27, column 13: the last character
  cells[14 * 10 + 4] = '7';
  ServerMessage m;
  ASSERT_EQ(ParseText("BLOCKMAP " + cells, m), ParseStatus::Ok);
  EXPECT_EQ(m.kind, MessageKind::BlockMap);
  EXPECT_EQ(m.board[0], 3);
  EXPECT_EQ(m.board[kBoardCells - 1], 5);
  EXPECT_EQ(m.board[14 * 10 + 4], 7);
  // The neighbour of a filled cell must stay empty, which would fail if cells were shifted or read
  // column by column.
  EXPECT_EQ(m.board[1], 0);
}

TEST(Framing, TextEndsAtFirstZeroByteOrAtDatagramEnd) {
  ServerMessage m;
  const char withTrailer[] = "YOURSCORE 100\0GARBAGE 1 2 3";
  // sizeof counts the zero that ends the literal, and the 1 takes it off again. The 27 bytes
  // passed still contain the zero in the middle, and everything after it must be ignored;
  // otherwise the extra words would spoil the field count.
  ASSERT_EQ(ParseServerMessage(withTrailer, sizeof withTrailer - 1, m), ParseStatus::Ok);
  EXPECT_EQ(m.numbers[0], 100);

  // A char array built from single characters has no terminator, so the parser must stop at the
  // given size. Reading on to a zero byte would leave the array.
  const char noZero[] = {'Y', 'O', 'U', 'A', 'R', 'E', ' ', '0'};
  ASSERT_EQ(ParseServerMessage(noZero, sizeof noZero, m), ParseStatus::Ok);
  EXPECT_EQ(m.kind, MessageKind::YouAre);
  EXPECT_EQ(m.numbers[0], 0);
}

struct Malformed {
  // A std::string and not a pointer, because some cases are joined at run time from a keyword and
  // a long filler.
  std::string text;
  ParseStatus expected;
};

// Must stay in the same namespace as Malformed, because GoogleTest finds it by argument-dependent
// lookup.
void PrintTo(const Malformed& c, std::ostream* os) { *os << c.text; }

class MalformedMessage : public ::testing::TestWithParam<Malformed> {};

// Checks the exact reason and not just that parsing failed, so a change in the order of the
// parser's checks can break cases here.
TEST_P(MalformedMessage, IsReportedWithItsReason) {
  ServerMessage m;
  EXPECT_EQ(ParseText(GetParam().text, m), GetParam().expected) << GetParam().text;
}

// Fields are split at single spaces, so a double or trailing space adds an empty field and gives
// WrongFieldCount. A number too large for int is NotANumber, while one that fits but breaks its
// field's limits is OutOfRange: entry 5, type 8, column 14 or row 28 in a block, or a sixth slot
// number of 5. A board needs exactly 392 digits from 0 to 7, so 391, 393, an 8 or a space all give
// BadBoard.
INSTANTIATE_TEST_SUITE_P(
    MalformedServerMessages, MalformedMessage,
    ::testing::Values(
        Malformed{"", ParseStatus::Empty},
        Malformed{"HELLO", ParseStatus::UnknownKeyword},
        Malformed{"youwon", ParseStatus::UnknownKeyword},
        Malformed{" YOUWON", ParseStatus::UnknownKeyword},
        Malformed{"YOUWON now", ParseStatus::WrongFieldCount},
        Malformed{"YOUWON ", ParseStatus::WrongFieldCount},
        Malformed{"NEWGAME\n", ParseStatus::WrongFieldCount},
        Malformed{"YOURBLOCK 1 2 3 4", ParseStatus::WrongFieldCount},
        Malformed{"YOURBLOCK 1 2 3 4 1 9", ParseStatus::WrongFieldCount},
        Malformed{"YOURBLOCK 1  2 3 4 1", ParseStatus::WrongFieldCount},
        Malformed{"YOURBLOCK", ParseStatus::WrongFieldCount},
        Malformed{"YOURBLOCK 1 2 x 4 1", ParseStatus::NotANumber},
        Malformed{"YOURBLOCK 1 2 3 4 1x", ParseStatus::NotANumber},
        Malformed{"YOURBLOCK 1 2 - 4 1", ParseStatus::NotANumber},
        Malformed{"YOURBLOCK 5 2 3 4 1", ParseStatus::OutOfRange},
        Malformed{"YOURBLOCK 1 2 3 8 1", ParseStatus::OutOfRange},
        Malformed{"ENEMYBLOCK 1 2 3 4 4", ParseStatus::OutOfRange},
        Malformed{"ENEMYBLOCK 1 14 3 4 0", ParseStatus::OutOfRange},
        Malformed{"ENEMYBLOCK 1 2 28 4 0", ParseStatus::OutOfRange},
        Malformed{"YOURBLOCKDELETED -1", ParseStatus::OutOfRange},
        Malformed{"ENEMYBLOCKDELETED", ParseStatus::WrongFieldCount},
        Malformed{"YOURSLOTS 1 2 3 4 5 6", ParseStatus::WrongFieldCount},
        Malformed{"YOURSLOTS 1 2 3 4 5 5 0", ParseStatus::OutOfRange},
        Malformed{"ENEMYSLOTS 1 2 3 4 8 0 0", ParseStatus::OutOfRange},
        Malformed{"YOURSCORE", ParseStatus::WrongFieldCount},
        Malformed{"YOURSCORE ten", ParseStatus::NotANumber},
        Malformed{"ENEMYSCORE -100", ParseStatus::OutOfRange},
        Malformed{"YOURLINES 1 2", ParseStatus::WrongFieldCount},
        Malformed{"TIMELEFT 100", ParseStatus::WrongFieldCount},
        Malformed{"TIMELEFT 100 0", ParseStatus::OutOfRange},
        Malformed{"PINGTIME 1 2 3", ParseStatus::WrongFieldCount},
        Malformed{"PING", ParseStatus::WrongFieldCount},
        Malformed{"PING 99999999999", ParseStatus::NotANumber},
        Malformed{"PING 0x10", ParseStatus::NotANumber},
        Malformed{"PONG 5", ParseStatus::WrongFieldCount},
        Malformed{"YOUARE 2", ParseStatus::OutOfRange},
        Malformed{"PLAYSOUND 2\n", ParseStatus::OutOfRange},
        Malformed{"PLAYSOUND\n", ParseStatus::WrongFieldCount},
        Malformed{"CHAT", ParseStatus::BadText},
        Malformed{"CHAT ", ParseStatus::BadText},
        Malformed{"CONNECTIONDENIED", ParseStatus::BadText},
        Malformed{"YOURNICK", ParseStatus::BadText},
        Malformed{"ENEMYNICK abcdefghijklmnopqrstu", ParseStatus::BadText},
        Malformed{"CHAT " + std::string(kMaxMessageText + 1, 'x'), ParseStatus::BadText},
        Malformed{"BLOCKMAP", ParseStatus::BadBoard},
        Malformed{"BLOCKMAP " + std::string(kBoardCells - 1, '0'), ParseStatus::BadBoard},
        Malformed{"BLOCKMAP " + std::string(kBoardCells + 1, '0'), ParseStatus::BadBoard},
        Malformed{"BLOCKMAP " + std::string(kBoardCells - 1, '0') + "8", ParseStatus::BadBoard},
        Malformed{"BLOCKMAP " + std::string(kBoardCells - 1, '0') + " ", ParseStatus::BadBoard}));

TEST(Robustness, TruncatedAndCorruptedDatagramsNeverCrash) {
  // Every prefix of every real message, with and without its zero byte, and
  // random byte soup: each must come back as Ok or as a reported failure.
  const std::string samples[] = {
      "YOURBLOCK 3 5 0 4 1", "YOURSLOTS 1 0 3 7 2 2 0", "TIMELEFT -5999 6000", "CHAT <a> b",
      "BLOCKMAP " + std::string(kBoardCells, '1'), "PLAYSOUND 0\n", "CONNECTIONDENIED We're full"};
  // One message object serves every call below, so each parse also runs over what earlier calls
  // left in it.
  ServerMessage m;
  int reported = 0;
  for (const std::string& sample : samples) {
    // Starts at 0, the empty datagram, and includes the full length. The prefix is passed by size
    // alone, with no zero byte at the cut.
    for (std::size_t length = 0; length <= sample.size(); ++length) {
      // Some prefixes are valid messages themselves: "TIMELEFT -5999 6" is complete although the
      // sample goes on. Ok is therefore allowed here, and only failures are examined.
      ParseStatus status = ParseServerMessage(sample.data(), length, m);
      if (status != ParseStatus::Ok) {
        ++reported;
        // Every failure that turns up must have its own description and not the fallback text.
        EXPECT_STRNE(DescribeParseStatus(status), "unknown status");
      }
    }
  }
  // Guards against a loop that checks nothing: the empty prefix of each sample alone must already
  // be reported.
  EXPECT_GT(reported, 0);

  // A fixed seed gives the same sequence on each run with the same C library, so a failure can be
  // repeated.
  std::srand(7);
  // Longer than the 401 characters of a complete BLOCKMAP message, so that boards which are too
  // long are tried as well as short ones.
  char soup[700];
  for (int round = 0; round < 20000; ++round) {
    // Gives 0 to 699 bytes, so the empty input occurs here too and the buffer is never overrun.
    std::size_t length = static_cast<std::size_t>(std::rand()) % sizeof soup;
    // Mostly printable bytes with a real keyword in front, so that the
    // number and text paths are reached, not only the keyword test.
    const char* keyword = round % 2 ? "YOURBLOCK " : "BLOCKMAP ";
    std::size_t keywordLength = std::strlen(keyword);
    for (std::size_t i = 0; i < length; ++i) soup[i] = static_cast<char>(std::rand() % 256);
    // The keyword overwrites the first random bytes only when at least one byte is left after it.
    // Shorter rounds stay purely random, which also keeps the copy within the chosen length.
    if (length > keywordLength) std::memcpy(soup, keyword, keywordLength);
    ParseStatus status = ParseServerMessage(soup, length, m);
    if (status == ParseStatus::Ok) {
      // The longer rounds begin with one of these two keywords, so a successful parse must carry
      // one of these two kinds.
      ASSERT_TRUE(m.kind == MessageKind::YourBlock || m.kind == MessageKind::BlockMap);
    }
  }
}

// Parsing and then formatting must give back the same characters, including the minus sign and the
// spaces between fields. This ties FormatMessage to the parser's keywords and field order, so a
// change to one side shows up here.
TEST(Formatting, ReproducesTheProtocolText) {
  const char* texts[] = {"YOURBLOCK 3 5 0 4 1", "TIMELEFT -5999 6000", "CHAT <alice> hi", "YOUWON",
                         "ENEMYSLOTS 1 0 3 7 2 2 0"};
  for (const char* text : texts) {
    ServerMessage m;
    ASSERT_EQ(ParseText(text, m), ParseStatus::Ok);
    char line[1024];
    // The size passed is that of the whole buffer, with room for the closing zero included.
    FormatMessage(m, line, sizeof line);
    EXPECT_STREQ(line, text);
  }
  ServerMessage m;
  ASSERT_EQ(ParseText("PLAYSOUND 1\n", m), ParseStatus::Ok);
  // Six bytes hold five characters and the zero, so "PLAYSOUND 1" is cut after "PLAYS".
  char tiny[6];
  FormatMessage(m, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "PLAYS");  // cut to the buffer, still terminated
}

}  // namespace
