// A recording: the protocol log of one followed game, as text.
//
// One line per entry, each ended by "\n":
//
//   tessarin-recording 1
//   server 127.0.0.1:5555
//   description <the server's description, escaped>
//   started 2027-01-01T05:00:00.123Z
//   from start                 or   from joined M:SS
//   <ms> m <text>              the opening picture the metaserver made from what it knew
//   <ms> r <text>              a datagram as the follower received it
//   end <ms> <outcome>
//
// Every datagram's text is escaped (EscapeDatagram) so that one datagram is
// always one line: a chat line holding "\n", or a whole forged protocol line,
// stays inside its own entry. The reader checks every line and refuses
// anything else, since a recording comes back later from a file or a
// download and is then as untrusted as anything a client sends.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace meta {

extern const char kRecordingMagic[];  // "tessarin-recording 1"

// Bytes 0x20..0x7E as they are, but the backslash; every other byte and the
// backslash as "\xNN" (two lower-case hex digits).
std::string EscapeDatagram(const char* bytes, size_t length);

// "2027-01-01T05:00:00.123Z" for milliseconds since 1970 (UTC).
std::string FormatUtcMs(long long unixMs);

// "M:SS" for a number of seconds (minutes are not cut at 60).
std::string FormatMinutesSeconds(long long seconds);

// How a game ended, as the end line says it.
std::string WonOutcome(int winner, const std::string& how);  // "won 0 home-rows"
extern const char kOutcomeUnfinished[];
extern const char kOutcomeAbandoned[];
extern const char kOutcomeCut[];

// Builds the text of one recording, line by line, in the file's order. The
// times never go back: a time earlier than the last one written is written
// as the last one.
class recording_writer {
 public:
  // The header; `joinedAt` ("M:SS") when the recording starts mid-game.
  recording_writer(const std::string& server, const std::string& description, long long startedUnixMs, bool joined,
                   const std::string& joinedAt);

  // A line of the opening picture made by the metaserver; only before the
  // first received line.
  void Made(long long ms, const char* bytes, size_t length);
  // A datagram's text (the bytes before its zero byte).
  void Received(long long ms, const char* bytes, size_t length);
  // The last line; nothing may follow.
  void End(long long ms, const std::string& outcome);

  const std::string& Text() const { return text_; }
  std::string TakeText() { return std::move(text_); }
  long long LastMs() const { return lastMs_; }
  bool Ended() const { return ended_; }

 private:
  void Line(long long ms, char kind, const char* bytes, size_t length);
  long long NotBefore(long long ms);

  std::string text_;
  long long lastMs_ = 0;
  bool ended_ = false;
};

// One entry of a recording, its text unescaped.
struct recorded_line {
  long long ms;
  bool made;  // an "m" line: made by the metaserver, not received
  std::string text;
};

struct parsed_recording {
  std::string server, description, started;
  bool joined = false;
  std::string joinedAt;  // "M:SS"
  std::vector<recorded_line> lines;
  long long endMs = 0;
  std::string outcome;  // as in the file: "won 1 time-up", "unfinished", ...
};

// Reads a recording and checks every line: the header lines present and in
// their order, each value in its form; every entry a decimal time of at most
// ten digits that never goes back, then "m" or "r" and the escaped text, the
// made lines before the received ones; only bytes 0x20..0x7E, and every
// backslash followed by "x" and two lower-case hex digits of a byte that
// needed escaping; an end line with a known outcome, and nothing after it.
// False with `error` saying the line number and why; `out` is then not to be
// used.
bool ParseRecording(const std::string& file, parsed_recording& out, std::string& error);

}  // namespace meta
