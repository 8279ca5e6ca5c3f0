// Server-to-client messages of the Tessarin protocol, parsed into typed values.
//
// Every datagram from the server holds one text message and a terminating zero
// byte. The text is a keyword followed by fields separated by single spaces.
// The parser never trusts the datagram: every length is bounded, every number
// is checked, and anything unexpected is reported as a ParseStatus instead of
// being acted upon.
#pragma once

#include <cstddef>

namespace tessarin {

constexpr int kBoardRows = 28;
constexpr int kBoardColumns = 14;
constexpr int kBoardCells = kBoardRows * kBoardColumns;  // 392
constexpr int kSlotCount = 5;        // selection slots per player
constexpr int kPieceEntries = 5;     // pieces in play per player
constexpr int kMaxNickLength = 20;
constexpr int kMaxMessageText = 511; // longest text kept from one datagram
// The server drops a chat text longer than this whole, so a client stops there.
constexpr int kMaxChatText = 479;

enum class MessageKind {
  ConnectionAccepted,
  ConnectionDenied,   // text: the reason
  YouAreAlone,
  YouAreNone,
  YouAreTwo,
  YourNick,           // text: nickname
  EnemyNick,          // text: nickname
  YourBlock,          // numbers: entry x y type angle
  EnemyBlock,
  YourBlockDeleted,   // numbers: entry
  EnemyBlockDeleted,
  BlockMap,           // board
  YourSlots,          // numbers: slot0..slot4 selection heldtype
  EnemySlots,
  YouCanShoot,
  EnemyCanShoot,
  YouNoShoot,
  EnemyNoShoot,
  YouNewGame,
  EnemyNewGame,
  YouNoNewGame,
  EnemyNoNewGame,
  NewGame,
  YourScore,          // numbers: score
  EnemyScore,
  YourLines,          // numbers: lines
  EnemyLines,
  YouWon,
  YouLost,
  TimeLeft,           // numbers: frames left, frames per frame
  PingTime,           // numbers: own ping ms, enemy ping ms
  Ping,               // numbers: ping number to echo in "PONG n"
  Pong,               // the server's answer to a client's "PING"
  YouAre,             // numbers: player index
  Chat,               // text: the whole line after "CHAT "
  PlaySound,          // numbers: event 0 or 1
};

enum class ParseStatus {
  Ok,
  Empty,            // no text before the zero byte
  UnknownKeyword,
  WrongFieldCount,  // too few or too many fields
  NotANumber,       // a numeric field holds something else
  OutOfRange,       // a number the game never produces in that place
  BadBoard,         // board text of the wrong length or with a bad cell
  BadText,          // missing or over-long text field
};

struct ServerMessage {
  MessageKind kind = MessageKind::Ping;
  int numbers[7] = {0, 0, 0, 0, 0, 0, 0};
  int numberCount = 0;
  char text[kMaxMessageText + 1] = {0};
  signed char board[kBoardCells] = {0};  // BlockMap only: row after row
};

// The server's rule for nicknames: 1 to 19 characters, each from '!' to
// 'z' (no spaces, nothing beyond 'z' such as '{' or '~', no accents).
constexpr int kLongestNickname = 19;
bool NicknameAllowed(const char* nick);
extern const char kNicknameRule[];

// Parses one datagram payload of `length` bytes (the text ends at the first
// zero byte or at the end of the payload). On any status but Ok, `out` must
// not be used.
ParseStatus ParseServerMessage(const char* payload, std::size_t length, ServerMessage& out);

// A short English phrase for a status, for error reports.
const char* DescribeParseStatus(ParseStatus status);

// The protocol keyword of a kind, e.g. "YOURBLOCK".
const char* MessageKeyword(MessageKind kind);

// Writes a one-line description of a parsed message ("YOURBLOCK 0 5 24 3 1",
// boards as their 392 digits) into `out`; always zero-terminated.
void FormatMessage(const ServerMessage& message, char* out, std::size_t capacity);

}  // namespace tessarin
