/*
 * Writes a followed game as lines of printable text and reads such text back with strict checks.
 * The writer's constructor puts down five header lines, Made and Received add one timed line per
 * datagram, and End closes the text, after which further calls add nothing. ParseRecording runs a
 * recording_reader over a whole file: the header lines in their fixed order, then entries until
 * the end line, then nothing more. The reader stops at the first fault and names its line. Both
 * sides share WrittenAsItIs and the outcome words, so a change to either changes what counts as a
 * valid recording.
 */
#include "recording.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

namespace meta {

// The reader compares the whole first line with this, so changing any of it makes recordings
// already written unreadable.
const char kRecordingMagic[] = "tessarin-recording 1";
// These three words are written into files and matched there by ReadEnd, so they are part of the
// format.
const char kOutcomeUnfinished[] = "unfinished";
const char kOutcomeAbandoned[] = "abandoned";
const char kOutcomeCut[] = "cut";

namespace {

const char kHexDigits[] = "0123456789abcdef";
// Ten decimal digits: more than 100 days in milliseconds, longer than any game.
const size_t kLongestTime = 10;

// The backslash is left out because it starts an escape. Writer and reader both ask this function,
// which gives each byte exactly one spelling.
bool WrittenAsItIs(unsigned char c) { return c >= 0x20 && c <= 0x7E && c != '\\'; }

}  // namespace

std::string EscapeDatagram(const char* bytes, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (WrittenAsItIs(c)) {
      out += static_cast<char>(c);
      continue;
    }
    // Always two digits in lower case, the high half first: a line feed, byte 10, becomes \x0a,
    // and a backslash becomes \x5c. No line end can therefore get into a recorded line.
    out += "\\x";
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 15];
  }
  return out;
}

std::string FormatUtcMs(long long unixMs) {
  // A time before 1970 becomes 1970 itself, the earliest year ReadStarted accepts. As an example,
  // 1500 gives 1970-01-01T00:00:01.500Z.
  if (unixMs < 0) unixMs = 0;
  time_t seconds = static_cast<time_t>(unixMs / 1000);
  tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(unixMs % 1000));
  return text;
}

std::string FormatMinutesSeconds(long long seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  // The minutes are not wrapped into hours and have no leading zero, the form ReadFrom asks for: 5
  // gives 0:05 and 3675 gives 61:15.
  std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

// For winner 1 and "time-up" this gives "won 1 time-up". ReadEnd builds its accepted outcomes with
// the same function, for winners 0 and 1 and its own list of causes.
std::string WonOutcome(int winner, const std::string& how) { return "won " + std::to_string(winner) + " " + how; }

// ---------------------------------------------------------------------------
// The writer

recording_writer::recording_writer(const std::string& server, const std::string& description, long long startedUnixMs,
                                   bool joined, const std::string& joinedAt) {
  // Only the description is escaped. The server and joinedAt go in as given, so they must already
  // have the forms a.b.c.d:port and M:SS that the reader expects.
  text_ += kRecordingMagic;
  text_ += "\nserver " + server;
  text_ += "\ndescription " + EscapeDatagram(description.data(), description.size());
  text_ += "\nstarted " + FormatUtcMs(startedUnixMs);
  text_ += joined ? "\nfrom joined " + joinedAt + "\n" : "\nfrom start\n";
}

// Keeps the written times from going back, which the reader would refuse. After a line at 500, one
// that comes with 480 is written as 500 too.
long long recording_writer::NotBefore(long long ms) {
  if (ms < lastMs_) ms = lastMs_;
  lastMs_ = ms;
  return ms;
}

void recording_writer::Line(long long ms, char kind, const char* bytes, size_t length) {
  if (ended_) return;
  text_ += std::to_string(NotBefore(ms));
  text_ += ' ';
  text_ += kind;
  text_ += ' ';
  text_ += EscapeDatagram(bytes, length);
  text_ += '\n';
}

// The caller adds these before the first Received line: the reader refuses an "m" line after an
// "r" line, and nothing here checks the order.
void recording_writer::Made(long long ms, const char* bytes, size_t length) { Line(ms, 'm', bytes, length); }

void recording_writer::Received(long long ms, const char* bytes, size_t length) { Line(ms, 'r', bytes, length); }

void recording_writer::End(long long ms, const std::string& outcome) {
  // Only the first end counts, so the text gets one end line and keeps the outcome it was given
  // first.
  if (ended_) return;
  text_ += "end " + std::to_string(NotBefore(ms)) + " " + outcome + "\n";
  ended_ = true;
}

// ---------------------------------------------------------------------------
// The reader

namespace {

// Reads the lines of one recording in order, each checked before the next.
class recording_reader {
 public:
  // Keeps references to both, so the file's text and the result must outlive the reader.
  recording_reader(const std::string& file, parsed_recording& out) : file_(file), out_(out) {}

  bool Read(std::string& error);

 private:
  bool NextLine();
  bool Fail(const std::string& why);
  bool FailAtNextLine(const std::string& why);
  bool Header(const char* prefix, std::string& value, const char* form);
  bool ReadServer();
  bool ReadDescription();
  bool ReadStarted();
  bool ReadFrom();
  bool ReadEntry();
  bool ReadEnd();
  bool ReadTime(size_t& at, long long& ms);
  bool Unescape(const std::string& escaped, std::string& text);

  const std::string& file_;
  parsed_recording& out_;
  size_t next_ = 0;  // where the next line starts
  int number_ = 0;   // of the current line, from 1
  std::string line_;
  // Empty until something fails. When NextLine returns false, an empty error_ means that the file
  // is simply at its end.
  std::string error_;
  long long lastMs_ = 0;
  bool received_ = false;  // a received line has been read
};

bool recording_reader::Fail(const std::string& why) {
  error_ = "line " + std::to_string(number_ == 0 ? 1 : number_) + ": " + why;
  return false;
}

// About a line that should have come after the last one read.
bool recording_reader::FailAtNextLine(const std::string& why) {
  ++number_;
  return Fail(why);
}

// The next line, checked for its line end and its bytes; false at the end of
// the file or on a bad line (error_ says which).
bool recording_reader::NextLine() {
  if (next_ >= file_.size()) return false;
  ++number_;
  size_t end = file_.find('\n', next_);
  if (end == std::string::npos) {
    // Cleared so that the line before it is not taken for this one.
    line_.clear();
    return Fail("the line has no line end");
  }
  line_.assign(file_, next_, end - next_);
  next_ = end + 1;
  for (char c : line_) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) {
      char why[64];
      std::snprintf(why, sizeof why, "byte 0x%02x outside 0x20..0x7e", byte);
      return Fail(why);
    }
  }
  return true;
}

bool recording_reader::Read(std::string& error) {
  bool read = NextLine() && line_ == kRecordingMagic;
  // A missing line end or a bad byte has already left its more exact message, which is kept.
  if (!read && error_.empty()) Fail(std::string("not a recording: the first line must be \"") + kRecordingMagic + "\"");
  // The order is the format's, and the first failure keeps the later steps from running.
  read = read && ReadServer() && ReadDescription() && ReadStarted() && ReadFrom();
  while (read) {
    if (!NextLine()) {
      if (error_.empty()) FailAtNextLine("the recording ends without an end line");
      read = false;
    } else if (line_.compare(0, 4, "end ") == 0) {
      read = ReadEnd();
      break;
    } else {
      read = ReadEntry();
    }
  }
  // Whatever follows the end line is a fault, even one empty line.
  if (read && next_ < file_.size()) read = FailAtNextLine("something after the end line");
  error = error_;
  return read;
}

// Reads the next line and gives back what follows the prefix and one space. The value may be
// empty: a recording without a description has the line "description " with its space at the end.
bool recording_reader::Header(const char* prefix, std::string& value, const char* form) {
  std::string expected = std::string(prefix) + " ";
  if (!NextLine()) {
    if (error_.empty()) FailAtNextLine(std::string("the recording ends before the ") + prefix + " line");
    return false;
  }
  if (line_.compare(0, expected.size(), expected) != 0)
    return Fail(std::string("expected the ") + prefix + " line (\"" + prefix + " " + form + "\")");
  value = line_.substr(expected.size());
  return true;
}

// Digits from `at`, at least `least` and at most `most`; the value in `value`.
bool Digits(const std::string& text, size_t& at, size_t least, size_t most, long long& value) {
  size_t start = at;
  value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < most)
    value = value * 10 + (text[at++] - '0');
  return at - start >= least && (at >= text.size() || text[at] < '0' || text[at] > '9');
}

// Moves `at` on only when the character matches.
bool Literal(const std::string& text, size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

bool recording_reader::ReadServer() {
  if (!Header("server", out_.server, "a.b.c.d:port")) return false;
  const std::string& s = out_.server;
  size_t at = 0;
  long long part = 0;
  for (int i = 0; i < 4; ++i) {
    if (!Digits(s, at, 1, 3, part) || part > 255 || !Literal(s, at, i < 3 ? '.' : ':'))
      return Fail("the server is not an address a.b.c.d:port");
  }
  // The comparison with the size refuses text after the port.
  if (!Digits(s, at, 1, 5, part) || part < 1 || part > 65535 || at != s.size())
    return Fail("the server's port is not 1..65535");
  return true;
}

bool recording_reader::ReadDescription() {
  std::string escaped;
  return Header("description", escaped, "text") && Unescape(escaped, out_.description);
}

bool recording_reader::ReadStarted() {
  if (!Header("started", out_.started, "YYYY-MM-DDTHH:MM:SS.mmmZ")) return false;
  const std::string& s = out_.started;
  // Each field: its digits, its highest value, and the sign after it.
  struct field {
    size_t digits;
    long long lowest, highest;
    char after;
  };
  // Digits gets the same number as least and most, so each field has exactly that many:
  // "2024-5-06" fails at the month.
  const field fields[] = {{4, 1970, 9999, '-'}, {2, 1, 12, '-'}, {2, 1, 31, 'T'}, {2, 0, 23, ':'},
                          {2, 0, 59, ':'},      {2, 0, 59, '.'}, {3, 0, 999, 'Z'}};
  size_t at = 0;
  for (const field& f : fields) {
    long long value = 0;
    if (!Digits(s, at, f.digits, f.digits, value) || value < f.lowest || value > f.highest || !Literal(s, at, f.after))
      return Fail("the start is not a UTC time YYYY-MM-DDTHH:MM:SS.mmmZ");
  }
  if (at != s.size()) return Fail("the start is not a UTC time YYYY-MM-DDTHH:MM:SS.mmmZ");
  return true;
}

bool recording_reader::ReadFrom() {
  std::string from;
  if (!Header("from", from, "start, or joined M:SS")) return false;
  if (from == "start") return true;
  const std::string prefix = "joined ";
  size_t at = prefix.size();
  long long minutes = 0, seconds = 0;
  // The test of the minutes' first digit allows a lone 0 but no leading one: "joined 0:07" passes
  // and "joined 07:30" does not. The seconds always have two digits, up to 59.
  bool joined = from.compare(0, prefix.size(), prefix) == 0 && Digits(from, at, 1, 4, minutes) &&
                !(at - prefix.size() > 1 && from[prefix.size()] == '0') && Literal(from, at, ':') &&
                Digits(from, at, 2, 2, seconds) && seconds <= 59 && at == from.size();
  if (!joined) return Fail("the start is neither \"from start\" nor \"from joined M:SS\"");
  out_.joined = true;
  out_.joinedAt = from.substr(prefix.size());
  return true;
}

// A time at `at`: a decimal of one to ten digits, no leading zero, never
// before the last one; `at` is left after it.
bool recording_reader::ReadTime(size_t& at, long long& ms) {
  size_t start = at;
  while (at < line_.size() && line_[at] >= '0' && line_[at] <= '9') ++at;
  size_t digits = at - start;
  if (digits == 0) return Fail("the time is not a decimal number");
  // Checked before the conversion: ten digits fit in a long long, so std::stoll cannot throw for
  // range.
  if (digits > kLongestTime) return Fail("the time has more than 10 digits");
  if (digits > 1 && line_[start] == '0') return Fail("the time has a leading zero");
  ms = std::stoll(line_.substr(start, digits));
  // Equal times pass, since several datagrams may share a millisecond. Entries and the end line
  // use the same lastMs_, so the end cannot come before the last entry either.
  if (ms < lastMs_) return Fail("the time goes back");
  lastMs_ = ms;
  return true;
}

// Takes a line apart from left to right, with `at` moving past each part. "1500 r hi\x0a" gives
// 1500 ms, not made, and the text "hi" with a line feed. The space after the kind must be there
// even when the text is empty.
bool recording_reader::ReadEntry() {
  if (line_.empty() || line_[0] < '0' || line_[0] > '9')
    return Fail("neither an entry (<ms> m|r <text>) nor the end line");
  size_t at = 0;
  recorded_line entry{0, false, ""};
  if (!ReadTime(at, entry.ms)) return false;
  if (!Literal(line_, at, ' ')) return Fail("no space after the time");
  if (at >= line_.size() || (line_[at] != 'm' && line_[at] != 'r')) return Fail("an unknown kind of entry (m or r)");
  entry.made = line_[at++] == 'm';
  if (!Literal(line_, at, ' ')) return Fail("no space after the kind");
  // Made lines all stand ahead of the received ones, so the first "r" ends them.
  if (entry.made && received_) return Fail("a made line after a received one");
  received_ = received_ || !entry.made;
  if (!Unescape(line_.substr(at), entry.text)) return false;
  out_.lines.push_back(std::move(entry));
  return true;
}

bool recording_reader::ReadEnd() {
  // Past "end ", which Read has already matched.
  size_t at = 4;
  if (!ReadTime(at, out_.endMs)) return false;
  if (!Literal(line_, at, ' ')) return Fail("no outcome after the end time");
  out_.outcome = line_.substr(at);
  const std::string& o = out_.outcome;
  if (o == kOutcomeUnfinished || o == kOutcomeAbandoned || o == kOutcomeCut) return true;
  // An outcome must match one of the built texts as a whole, so a new cause has to be added here
  // before files with it can be read.
  for (const char* how : {"home-rows", "piece-through", "time-up", "unknown"})
    for (int winner = 0; winner < 2; ++winner)
      if (o == WonOutcome(winner, how)) return true;
  return Fail("an unknown outcome \"" + o + "\"");
}

// Capital letters give -1, because the writer uses lower case alone.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool recording_reader::Unescape(const std::string& escaped, std::string& text) {
  text.clear();
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '\\') {
      text += escaped[i];
      continue;
    }
    // The bound is checked first, so an escape cut off by the end of the line is refused without
    // reading past it. For \x5c the values are 5 and 12, and 5 * 16 + 12 is 92, the backslash.
    int high = i + 3 < escaped.size() && escaped[i + 1] == 'x' ? HexValue(escaped[i + 2]) : -1;
    int low = high >= 0 ? HexValue(escaped[i + 3]) : -1;
    if (low < 0) return Fail("a backslash not followed by x and two lower-case hex digits");
    unsigned char byte = static_cast<unsigned char>(high * 16 + low);
    // Refuses \x41, for instance, as the letter A stands for itself. So a text has one written
    // form only.
    if (WrittenAsItIs(byte)) return Fail("an escaped byte that is written as itself");
    text += static_cast<char>(byte);
    // With the loop's own step this passes all four characters of the escape.
    i += 3;
  }
  return true;
}

}  // namespace

bool ParseRecording(const std::string& file, parsed_recording& out, std::string& error) {
  // Starts from an empty result, so nothing of an earlier recording stays in `out`. After a
  // failure it holds what was read before the fault, so the caller must go by the return value.
  out = parsed_recording();
  recording_reader reader(file, out);
  return reader.Read(error);
}

}  // namespace meta
