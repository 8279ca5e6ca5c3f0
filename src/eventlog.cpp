/*
 * Writes each event as one flushed line; Configure has to run first, because logging starts
 * disabled.
 */
#include "eventlog.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

void eventlog::Configure() {
  const char* setting = getenv("TESSARIN_LOG");
  enabled = setting != nullptr && strcmp(setting, "events") == 0;
  const char* journal = getenv("JOURNAL_STREAM");
  stamped = journal == nullptr || *journal == '\0';
}

void eventlog::Write(const char* format, ...) {
  if (!enabled || out == nullptr) return;
  char line[512];
  size_t used = 0;
  if (stamped) {
    time_t now = time(nullptr);
    tm utc;
    // The stamp's length, 21 for a four-digit year; the message is appended there, and stays at 0
    // without a stamp.
    if (gmtime_r(&now, &utc) != nullptr) used = strftime(line, sizeof line, "%Y-%m-%dT%H:%M:%SZ ", &utc);
  }
  va_list args;
  va_start(args, format);
  vsnprintf(line + used, sizeof line - used, format, args);
  va_end(args);
  fprintf(out, "%s\n", line);
  fflush(out);
}
