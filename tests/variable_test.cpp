// The text helpers that read every number of the configuration file and cut
// every received command into fields.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "variable.h"

namespace {

// A field as the test sees it: the text, or "(null)" when the field is absent.
std::string Show(const variable::text& field) { return field ? field.get() : "(null)"; }

}  // namespace

TEST(Str2Int, ReadsTheFirstDigitRunWithTheSignOfItsMinuses) {
  struct example {
    const char* text;
    int from;
    int expected;
  };
  const example examples[] = {
      {"8550", 0, 8550},
      {"  42 seconds", 0, 42},
      {"-5", 0, -5},
      {"--5", 0, 5},
      {"a-b 7", 0, -7},   // the minus need not stand next to the digits
      {"4-2", 0, 4},      // characters after the run are ignored
      {"abc", 0, -1},
      {"", 0, -1},
      {"-", 0, -1},
      {"-1", 0, -1},      // indistinguishable from a text without digits
      {"x9", 0, 9},
      {"x9", 2, -1},      // starting at the end finds nothing
      {"x9", 1, 9},
      {"--7", 1, -7},     // only the minus at or after `from` counts
      {"12 34", 2, 34},
      {"007", 0, 7},
      {"5 minutes", 0, 5},
      {"2147483647", 0, INT_MAX},
  };
  for (const example& e : examples)
    EXPECT_EQ(e.expected, variable::Str2Int(e.text, e.from)) << "'" << e.text << "' from " << e.from;
}

TEST(Str2Int, DigitRunsBeyondTheIntRangeSaturate) {
  EXPECT_EQ(INT_MAX, variable::Str2Int("2147483648", 0));
  EXPECT_EQ(INT_MAX, variable::Str2Int("99999999999", 0));
  EXPECT_EQ(INT_MAX, variable::Str2Int("99999999999999999999999999999999999999999", 0));
  EXPECT_EQ(-INT_MAX, variable::Str2Int("-99999999999", 0));
  // A long run followed by more text still stops at the first non-digit.
  EXPECT_EQ(INT_MAX, variable::Str2Int("123456789012345678901234567890x5", 0));
}

TEST(StrSplit, CutsOneFieldAndTreatsEmptyFieldsAsAbsent) {
  struct example {
    const char* text;
    int field;
    const char* expected;  // null: absent
  };
  const example examples[] = {
      {"one two three", 0, "one"},
      {"one two three", 1, "two"},
      {"one two three", 2, "three"},
      {"one two", 2, nullptr},
      {"one  two", 1, nullptr},  // separators are not merged
      {"one  two", 2, "two"},
      {"one ", 1, nullptr},
      {" one", 0, nullptr},      // a leading separator makes field 0 empty
      {" one", 1, "one"},
      {"", 0, nullptr},
      {"CONNECT alice", 1, "alice"},
      {"CONNECT alice extra", 1, "alice"},
  };
  for (const example& e : examples) {
    variable::text field = variable::str_split(e.text, ' ', e.field);
    EXPECT_EQ(e.expected ? e.expected : "(null)", Show(field))
        << "field " << e.field << " of '" << e.text << "'";
  }
}

TEST(StrSplit, UsesTheSeparatorItIsGiven) {
  EXPECT_EQ("b", Show(variable::str_split("a:b:c", ':', 1)));
  EXPECT_EQ("a b", Show(variable::str_split("a b:c", ':', 0)));
  EXPECT_EQ("(null)", Show(variable::str_split("a:b", ':', 2)));
}

TEST(StrSplit, ReturnsAFreshCopyAndLeavesTheInputAlone) {
  char text[] = "one two";
  variable::text field = variable::str_split(text, ' ', 0);
  ASSERT_TRUE(field);
  field[0] = 'X';
  EXPECT_STREQ("one two", text);
  EXPECT_STREQ("Xne", field.get());
}

TEST(StrFullsplit, KeepsEverythingFromTheFieldOn) {
  struct example {
    const char* text;
    int field;
    const char* expected;
  };
  const example examples[] = {
      {"CHAT hello  world ", 1, "hello  world "},
      {"CHAT a b ", 1, "a b "},
      {"CHAT", 1, nullptr},
      {"CHAT ", 1, nullptr},      // nothing left after the separator
      {"CHAT  x", 1, " x"},       // an empty field 1 still starts the rest
      {"one two three", 0, "one two three"},
      {"one two three", 2, "three"},
      {"one two", 3, nullptr},
  };
  for (const example& e : examples) {
    variable::text rest = variable::str_fullsplit(e.text, ' ', e.field);
    EXPECT_EQ(e.expected ? e.expected : "(null)", Show(rest))
        << "rest from field " << e.field << " of '" << e.text << "'";
  }
}

TEST(StrSplitgetint, ReadsANumericFieldOrMinusOne) {
  EXPECT_EQ(17, variable::str_splitgetint("PONG 17", ' ', 1));
  EXPECT_EQ(-1, variable::str_splitgetint("PONG", ' ', 1));
  EXPECT_EQ(-1, variable::str_splitgetint("PONG  17", ' ', 1));  // empty field 1
  EXPECT_EQ(-1, variable::str_splitgetint("PONG abc", ' ', 1));
  EXPECT_EQ(-3, variable::str_splitgetint("PONG -3", ' ', 1));
  // The number is read within the field only.
  EXPECT_EQ(-1, variable::str_splitgetint("PONG x 5", ' ', 1));
  EXPECT_EQ(12, variable::str_splitgetint("PONG 12x 5", ' ', 1));
}

TEST(StrSplitcompare, MatchesAWholeFieldExactlyAndCaseSensitively) {
  struct example {
    const char* text;
    int field;
    const char* word;
    bool expected;
  };
  const example examples[] = {
      {"PING 17", 0, "PING", true},
      {"PING", 0, "PING", true},
      {"PING 3", 0, "PING", true},
      {"ping", 0, "PING", false},
      {"PINGX", 0, "PING", false},
      {"PIN", 0, "PING", false},
      {" PING", 0, "PING", false},
      {"", 0, "PING", false},
      {"SELECTIONLEFT", 0, "LEFT", false},
      {"LEFT", 0, "SELECTIONLEFT", false},
      {"CONNECT alice", 1, "alice", true},
      {"CONNECT alice", 2, "alice", false},
      {"CONNECT  alice", 1, "alice", false},
  };
  for (const example& e : examples)
    EXPECT_EQ(e.expected, variable::str_splitcompare(e.text, e.field, e.word))
        << "field " << e.field << " of '" << e.text << "' against '" << e.word << "'";
}
