/*
 * Turns the words of a command line into a filled ToolOptions, in one pass from left to right.
 * Each option either sets a flag or hands the word after it to a small reader that checks it
 * before storing, so a refused value leaves its field as it was. The environment and the default
 * nickname are applied first, which lets options override them, and the nickname is checked last,
 * whichever source it came from.
 */
#include "tool_options.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "message.h"

namespace tessarin {
namespace {

// Accepts a whole decimal number within low..high, both ends included. A number too big for long
// is clamped by strtol to a limit that lies outside the ranges used here, so it is refused too.
bool ReadNumber(const char* text, int low, int high, int& value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  long number = std::strtol(text, &end, 10);
  // strtol stops at the first character it cannot use: for "80x" end points at the x, and for
  // "abc" at the start, so both fail here.
  if (*end != '\0' || number < low || number > high) return false;
  value = static_cast<int>(number);
  return true;
}

// Refuses text that does not fit instead of cutting it, since a shortened host or path would name
// something else. With capacity 256 the longest text taken has 255 characters, leaving room for
// the terminator.
bool CopyText(const char* text, char* target, std::size_t capacity) {
  if (text == nullptr || *text == '\0' || std::strlen(text) >= capacity) return false;
  std::strcpy(target, text);
  return true;
}

// The replay's speeds, 0.25x to 8x, as quarters.
bool ReadSpeed(const char* text, int& quarters) {
  // Matched by spelling, not by value: "0.5" gives 2 quarters, while "0.50" or "1.0" is refused.
  static const struct {
    const char* text;
    int quarters;
  } kSpeeds[] = {{"0.25", 1}, {"0.5", 2}, {"1", 4}, {"2", 8}, {"4", 16}, {"8", 32}};
  if (text == nullptr) return false;
  for (const auto& speed : kSpeeds)
    if (std::strcmp(text, speed.text) == 0) {
      quarters = speed.quarters;
      return true;
    }
  return false;
}

}  // namespace

bool ParseToolOptions(int argc, char** argv, const char* defaultNick, ToolOptions& options, char* error,
                      int capacity) {
  std::snprintf(options.nick, sizeof options.nick, "%s", defaultNick);
  const char* noColor = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  // This must come before the loop, so that an explicit --color still wins over the environment.
  // An empty NO_COLOR does not count as set.
  if ((noColor && *noColor) || term == nullptr || std::strcmp(term, "dumb") == 0) options.color = false;

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Null after the last word; the readers refuse null, so an option missing its value ends as a
    // bad value.
    const char* value = (i + 1 < argc) ? argv[i + 1] : nullptr;
    bool ok = true;
    bool tookValue = false;
    if (std::strcmp(arg, "--host") == 0) {
      ok = CopyText(value, options.host, sizeof options.host);
      tookValue = true;
    } else if (std::strcmp(arg, "--port") == 0) {
      ok = ReadNumber(value, 1, 65535, options.port);
      tookValue = true;
    } else if (std::strcmp(arg, "--nick") == 0) {
      ok = CopyText(value, options.nick, sizeof options.nick);
      tookValue = true;
    } else if (std::strcmp(arg, "--games") == 0) {
      ok = ReadNumber(value, 0, 1000000, options.games);
      tookValue = true;
    } else if (std::strcmp(arg, "--retry") == 0) {
      // The seconds are optional: without them, keep trying until stopped.
      options.retrySeconds = kRetryForever;
      // Only a leading digit claims the next word: "--retry 30" stores 30, "--retry --plain" keeps
      // kRetryForever and leaves --plain for the next turn, and "--retry 5x" is an error. The cast
      // is needed because isdigit is undefined for negative char values.
      if (value != nullptr && std::isdigit(static_cast<unsigned char>(value[0]))) {
        ok = ReadNumber(value, 0, 3600, options.retrySeconds);
        tookValue = true;
      }
    } else if (std::strcmp(arg, "--level") == 0) {
      ok = ReadNumber(value, 1, 5, options.level);
      tookValue = true;
    } else if (std::strcmp(arg, "--timeout") == 0) {
      ok = ReadNumber(value, 1, 60000, options.timeoutMs);
      tookValue = true;
    } else if (std::strcmp(arg, "--rematch") == 0) {
      options.rematch = true;
    } else if (std::strcmp(arg, "--plain") == 0) {
      options.plain = true;
    } else if (std::strcmp(arg, "--no-color") == 0) {
      options.color = false;
    } else if (std::strcmp(arg, "--color") == 0) {
      options.color = true;
    } else if (std::strcmp(arg, "--manual-slots") == 0) {
      options.manualSlots = true;
    } else if (std::strcmp(arg, "--bell") == 0) {
      options.bell = true;
    } else if (std::strcmp(arg, "--list") == 0) {
      options.list = true;
      // The metaserver's address is optional: taken when the next word is
      // not an option.
      if (value != nullptr && value[0] != '-') {
        ok = CopyText(value, options.listFrom, sizeof options.listFrom);
        tookValue = true;
      }
    } else if (std::strcmp(arg, "--replay") == 0) {
      ok = CopyText(value, options.replay, sizeof options.replay);
      tookValue = true;
    } else if (std::strcmp(arg, "--speed") == 0) {
      ok = ReadSpeed(value, options.speedQuarters);
      tookValue = true;
    } else if (std::strcmp(arg, "--instant") == 0) {
      options.instant = true;
    } else if (std::strcmp(arg, "--pictures") == 0) {
      options.pictures = true;
    } else if (std::strcmp(arg, "--ping") == 0) {
      options.ping = true;
    } else if (std::strcmp(arg, "--wait-watcher") == 0) {
      options.waitWatcher = true;
    } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      // Parsing goes on after this, so a bad option later on the line still ends in an error and
      // not in the help.
      options.help = true;
    } else {
      std::snprintf(error, static_cast<std::size_t>(capacity), "unknown option '%s'", arg);
      return false;
    }
    if (!ok) {
      std::snprintf(error, static_cast<std::size_t>(capacity), "option %s needs a valid value", arg);
      return false;
    }
    // Skips the word just consumed, so that it is not read again as an option.
    if (tookValue) ++i;
  }
  // Checked here with the server's own rule, so that a bad name is said
  // before any datagram goes out.
  if (!NicknameAllowed(options.nick)) {
    std::snprintf(error, static_cast<std::size_t>(capacity), "the nickname '%s' is not allowed: %s", options.nick,
                  kNicknameRule);
    return false;
  }
  return true;
}

}  // namespace tessarin
