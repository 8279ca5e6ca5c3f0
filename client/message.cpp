/*
 * Turns server datagrams into typed messages and back into printable lines, driven by one table
 * that gives each keyword its kind, argument form and limits. ParseServerMessage cuts the payload
 * at the first zero byte, looks up the keyword and hands the rest to the number, text or board
 * reader. The readers fill the caller's message as they go, so a failed parse may leave it partly
 * written. FormatMessage uses the same table to go from kind to keyword. Nothing here keeps state
 * between calls.
 */
#include "message.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace tessarin {
namespace {

// What follows the keyword of a message.
enum class Arguments {
  None,     // the keyword alone
  Numbers,  // `count` integers, each within [low, high]
  Text,     // everything after the first space, not empty; `count` is the
            // longest text accepted, 0 for any that fits the message buffer
  Board,    // 392 cell digits
};

// Both ends are inclusive: {0, 4} accepts 0 and 4 and rejects 5.
struct NumberRange {
  int low;
  int high;
};

// For Numbers, count must match the ranges given and stay within 7, the size of
// ServerMessage::numbers. Ranges left out of an initialiser become {0, 0}, so a field without its
// own range would accept only 0.
struct MessageRule {
  const char* keyword;
  MessageKind kind;
  Arguments arguments;
  int count;
  NumberRange ranges[7];
};

constexpr NumberRange kAnyInt = {INT_MIN, INT_MAX};
constexpr NumberRange kNonNegative = {0, INT_MAX};
constexpr NumberRange kEntry = {0, kPieceEntries - 1};
// A piece's box may stand up to three cells outside the board when its shape
// leaves those box columns or rows empty.
constexpr NumberRange kBoxColumn = {-3, kBoardColumns - 1};
constexpr NumberRange kBoxRow = {-3, kBoardRows - 1};
constexpr NumberRange kPieceType = {1, 7};
// Slots accept 0 as well, which a piece on the board may not have.
constexpr NumberRange kSlotType = {0, 7};
constexpr NumberRange kAngle = {0, 3};
constexpr NumberRange kSelection = {0, kSlotCount - 1};
constexpr NumberRange kPlayer = {0, 1};

// Row order does not matter, since keywords are matched whole and each kind appears once. A new
// message needs a row here as well as a MessageKind; without one its keyword is rejected as
// unknown.
const MessageRule kRules[] = {
    {"CONNECTIONACCEPTED", MessageKind::ConnectionAccepted, Arguments::None, 0, {}},
    {"CONNECTIONDENIED", MessageKind::ConnectionDenied, Arguments::Text, 0, {}},
    {"YOUAREALONE", MessageKind::YouAreAlone, Arguments::None, 0, {}},
    {"YOUARENONE", MessageKind::YouAreNone, Arguments::None, 0, {}},
    {"YOUARETWO", MessageKind::YouAreTwo, Arguments::None, 0, {}},
    {"YOURNICK", MessageKind::YourNick, Arguments::Text, kMaxNickLength, {}},
    {"ENEMYNICK", MessageKind::EnemyNick, Arguments::Text, kMaxNickLength, {}},
    {"YOURBLOCK", MessageKind::YourBlock, Arguments::Numbers, 5, {kEntry, kBoxColumn, kBoxRow, kPieceType, kAngle}},
    {"ENEMYBLOCK", MessageKind::EnemyBlock, Arguments::Numbers, 5, {kEntry, kBoxColumn, kBoxRow, kPieceType, kAngle}},
    {"YOURBLOCKDELETED", MessageKind::YourBlockDeleted, Arguments::Numbers, 1, {kEntry}},
    {"ENEMYBLOCKDELETED", MessageKind::EnemyBlockDeleted, Arguments::Numbers, 1, {kEntry}},
    {"BLOCKMAP", MessageKind::BlockMap, Arguments::Board, 0, {}},
    {"YOURSLOTS", MessageKind::YourSlots, Arguments::Numbers, 7,
     {kSlotType, kSlotType, kSlotType, kSlotType, kSlotType, kSelection, kSlotType}},
    {"ENEMYSLOTS", MessageKind::EnemySlots, Arguments::Numbers, 7,
     {kSlotType, kSlotType, kSlotType, kSlotType, kSlotType, kSelection, kSlotType}},
    {"YOUCANSHOOT", MessageKind::YouCanShoot, Arguments::None, 0, {}},
    {"ENEMYCANSHOOT", MessageKind::EnemyCanShoot, Arguments::None, 0, {}},
    {"YOUNOSHOOT", MessageKind::YouNoShoot, Arguments::None, 0, {}},
    {"ENEMYNOSHOOT", MessageKind::EnemyNoShoot, Arguments::None, 0, {}},
    {"YOUNEWGAME", MessageKind::YouNewGame, Arguments::None, 0, {}},
    {"ENEMYNEWGAME", MessageKind::EnemyNewGame, Arguments::None, 0, {}},
    {"YOUNONEWGAME", MessageKind::YouNoNewGame, Arguments::None, 0, {}},
    {"ENEMYNONEWGAME", MessageKind::EnemyNoNewGame, Arguments::None, 0, {}},
    {"NEWGAME", MessageKind::NewGame, Arguments::None, 0, {}},
    {"YOURSCORE", MessageKind::YourScore, Arguments::Numbers, 1, {kNonNegative}},
    {"ENEMYSCORE", MessageKind::EnemyScore, Arguments::Numbers, 1, {kNonNegative}},
    {"YOURLINES", MessageKind::YourLines, Arguments::Numbers, 1, {kNonNegative}},
    {"ENEMYLINES", MessageKind::EnemyLines, Arguments::Numbers, 1, {kNonNegative}},
    {"YOUWON", MessageKind::YouWon, Arguments::None, 0, {}},
    {"YOULOST", MessageKind::YouLost, Arguments::None, 0, {}},
    // The clock may run below zero once time is up, and the step is 1 or the
    // configured boost.
    {"TIMELEFT", MessageKind::TimeLeft, Arguments::Numbers, 2, {kAnyInt, {1, INT_MAX}}},
    // Ping times are unsigned on the server but printed as signed numbers.
    {"PINGTIME", MessageKind::PingTime, Arguments::Numbers, 2, {kAnyInt, kAnyInt}},
    {"PING", MessageKind::Ping, Arguments::Numbers, 1, {kAnyInt}},
    {"PONG", MessageKind::Pong, Arguments::None, 0, {}},
    {"YOUARE", MessageKind::YouAre, Arguments::Numbers, 1, {kPlayer}},
    {"CHAT", MessageKind::Chat, Arguments::Text, 0, {}},
    {"PLAYSOUND", MessageKind::PlaySound, Arguments::Numbers, 1, {{0, 1}}},
};

// The keyword is a slice of the payload with no zero of its own, so lengths are compared first.
// That also keeps PING from matching PINGTIME.
const MessageRule* FindRule(const char* keyword, std::size_t keywordLength) {
  for (const MessageRule& rule : kRules) {
    if (std::strlen(rule.keyword) == keywordLength &&
        std::memcmp(rule.keyword, keyword, keywordLength) == 0) {
      return &rule;
    }
  }
  return nullptr;
}

const MessageRule* FindRule(MessageKind kind) {
  for (const MessageRule& rule : kRules) {
    if (rule.kind == kind) return &rule;
  }
  return nullptr;
}

// Reads a whole field as a decimal int: an optional '-' and at least one
// digit, nothing else, within the range of int.
bool ReadInt(const char* begin, const char* end, int& value) {
  const char* p = begin;
  bool negative = false;
  if (p < end && *p == '-') {
    negative = true;
    ++p;
  }
  // Catches an empty field and a lone '-'.
  if (p == end) return false;
  long long magnitude = 0;
  for (; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    magnitude = magnitude * 10 + (*p - '0');
    // Stopping here keeps the long long from overflowing however many digits follow. The limit is
    // one above INT_MAX because -2147483648 has that magnitude; a positive 2147483648 gets past
    // here and fails the signed check below.
    if (magnitude > static_cast<long long>(INT_MAX) + 1) return false;
  }
  long long signedValue = negative ? -magnitude : magnitude;
  if (signedValue < INT_MIN || signedValue > INT_MAX) return false;
  value = static_cast<int>(signedValue);
  return true;
}

// Stores the fields one by one and checks ranges only once the count is right. For "YOURBLOCK 0 5
// 24 3 1" the loop stores five numbers, then 24 is tested against -3 to 27 and the others against
// their own ranges.
ParseStatus ParseNumbers(const MessageRule& rule, const char* fields, const char* end, ServerMessage& out) {
  // `fields` points just after the keyword: either at `end` or at a space.
  int count = 0;
  const char* p = fields;
  while (p < end) {
    ++p;  // the separating space
    const char* fieldEnd = p;
    while (fieldEnd < end && *fieldEnd != ' ') ++fieldEnd;
    // Must come before the store: with seven numbers already read, another write would run past
    // out.numbers.
    if (count == rule.count) return ParseStatus::WrongFieldCount;
    if (fieldEnd == p) return ParseStatus::WrongFieldCount;  // empty field: two spaces
    int value = 0;
    if (!ReadInt(p, fieldEnd, value)) return ParseStatus::NotANumber;
    out.numbers[count++] = value;
    // Leaves p at the next space or at end, which the skip at the top of the loop relies on.
    p = fieldEnd;
  }
  if (count != rule.count) return ParseStatus::WrongFieldCount;
  for (int i = 0; i < count; ++i) {
    if (out.numbers[i] < rule.ranges[i].low || out.numbers[i] > rule.ranges[i].high) {
      return ParseStatus::OutOfRange;
    }
  }
  out.numberCount = count;
  return ParseStatus::Ok;
}

// Keeps everything after the first space as it stands, so "CHAT" followed by two spaces and "hi"
// yields " hi". Both "CHAT" and "CHAT " fail.
ParseStatus ParseText(const MessageRule& rule, const char* fields, const char* end, ServerMessage& out) {
  if (fields == end || fields + 1 == end) return ParseStatus::BadText;
  const char* text = fields + 1;
  std::size_t length = static_cast<std::size_t>(end - text);
  // A nickname may have 20 characters here; a rule with count 0 falls back to 511, which leaves
  // room for the zero in the 512-byte text buffer.
  std::size_t longest = rule.count > 0 ? static_cast<std::size_t>(rule.count) : kMaxMessageText;
  if (length > longest) return ParseStatus::BadText;
  std::memcpy(out.text, text, length);
  out.text[length] = '\0';
  return ParseStatus::Ok;
}

ParseStatus ParseBoard(const char* fields, const char* end, ServerMessage& out) {
  // The exact length is tested before the loop, so every read of cells stays inside the payload.
  if (fields == end || end - (fields + 1) != kBoardCells) return ParseStatus::BadBoard;
  const char* cells = fields + 1;
  for (int i = 0; i < kBoardCells; ++i) {
    if (cells[i] < '0' || cells[i] > '7') return ParseStatus::BadBoard;
    // Stores the value 0 to 7, not the character. With 14 columns to a row, cell 30 is row 2,
    // column 2.
    out.board[i] = static_cast<signed char>(cells[i] - '0');
  }
  return ParseStatus::Ok;
}

}  // namespace

ParseStatus ParseServerMessage(const char* payload, std::size_t length, ServerMessage& out) {
  if (payload == nullptr) return ParseStatus::Empty;
  // Searches no further than length, so a payload without a zero byte ends at its last byte;
  // whatever follows a zero is ignored.
  const void* zero = std::memchr(payload, '\0', length);
  const char* end = zero ? static_cast<const char*>(zero) : payload + length;
  if (end == payload) return ParseStatus::Empty;

  // A newline also ends the keyword, so "PLAYSOUND\n" is still recognised and then fails for its
  // missing number.
  const char* keywordEnd = payload;
  while (keywordEnd < end && *keywordEnd != ' ' && *keywordEnd != '\n') ++keywordEnd;
  const MessageRule* rule = FindRule(payload, static_cast<std::size_t>(keywordEnd - payload));
  if (rule == nullptr) return ParseStatus::UnknownKeyword;

  // The sound cue is the one message the server ends with a newline.
  if (rule->kind == MessageKind::PlaySound && end > keywordEnd && end[-1] == '\n') --end;
  // The readers step over one character after the keyword without looking at it, so "CHAT\nhi"
  // would otherwise pass as the text "hi".
  if (keywordEnd < end && *keywordEnd == '\n') return ParseStatus::WrongFieldCount;

  // Clears what an earlier message left in the caller's object, as each reader fills only the
  // members it uses. The returns above leave out untouched.
  out = ServerMessage();
  out.kind = rule->kind;
  switch (rule->arguments) {
    case Arguments::None:
      return keywordEnd == end ? ParseStatus::Ok : ParseStatus::WrongFieldCount;
    case Arguments::Numbers:
      return ParseNumbers(*rule, keywordEnd, end, out);
    case Arguments::Text:
      return ParseText(*rule, keywordEnd, end, out);
    case Arguments::Board:
      return ParseBoard(keywordEnd, end, out);
  }
  return ParseStatus::UnknownKeyword;
}

// Returns string literals, so the caller must not free the result. The last return covers values
// outside the enumeration.
const char* DescribeParseStatus(ParseStatus status) {
  switch (status) {
    case ParseStatus::Ok: return "ok";
    case ParseStatus::Empty: return "empty message";
    case ParseStatus::UnknownKeyword: return "unknown keyword";
    case ParseStatus::WrongFieldCount: return "wrong number of fields";
    case ParseStatus::NotANumber: return "field is not a number";
    case ParseStatus::OutOfRange: return "number out of range";
    case ParseStatus::BadBoard: return "malformed board";
    case ParseStatus::BadText: return "missing or over-long text";
  }
  return "unknown status";
}

// Gives "?" instead of null for a kind with no row, so the result can be printed directly.
const char* MessageKeyword(MessageKind kind) {
  const MessageRule* rule = FindRule(kind);
  return rule ? rule->keyword : "?";
}

// Cuts the line to fit: with capacity 8, YOURBLOCK comes out as "YOURBLO" and its numbers are
// skipped.
void FormatMessage(const ServerMessage& message, char* out, std::size_t capacity) {
  if (capacity == 0) return;
  const MessageRule* rule = FindRule(message.kind);
  if (rule == nullptr) {
    out[0] = '\0';
    return;
  }
  int used = std::snprintf(out, capacity, "%s", rule->keyword);
  auto append = [&](const char* format, auto value) {
    // snprintf returns the length it wanted, not what it wrote, so after a cut used may reach or
    // exceed capacity. Without this stop, out + used could point past the buffer and the remaining
    // size would wrap to a huge value.
    if (used < 0 || static_cast<std::size_t>(used) >= capacity) return;
    int written = std::snprintf(out + used, capacity - static_cast<std::size_t>(used), format, value);
    if (written > 0) used += written;
  };
  switch (rule->arguments) {
    case Arguments::None:
      break;
    case Arguments::Numbers:
      // The second bound keeps the read inside numbers even if numberCount was not set by the
      // parser.
      for (int i = 0; i < message.numberCount && i < 7; ++i) append(" %d", message.numbers[i]);
      break;
    case Arguments::Text:
      append(" %s", message.text);
      break;
    case Arguments::Board: {
      char digits[kBoardCells + 1];
      for (int i = 0; i < kBoardCells; ++i) digits[i] = static_cast<char>('0' + message.board[i]);
      digits[kBoardCells] = '\0';
      append(" %s", static_cast<const char*>(digits));
      break;
    }
  }
}

// The extern declaration in the header gives this const array external linkage. Its wording
// repeats the limits tested in NicknameAllowed, so the two must change together.
const char kNicknameRule[] = "a nickname is 1 to 19 characters from ! to z: letters, digits and signs, no spaces";

bool NicknameAllowed(const char* nick) {
  if (nick == nullptr) return false;
  std::size_t length = std::strlen(nick);
  if (length < 1 || length > static_cast<std::size_t>(kLongestNickname)) return false;
  for (std::size_t i = 0; i < length; ++i) {
    // As unsigned char, the bytes of accented UTF-8 letters are 128 or more and fall beyond 'z'.
    unsigned char c = static_cast<unsigned char>(nick[i]);
    if (c < '!' || c > 'z') return false;
  }
  return true;
}

}  // namespace tessarin
