// Event lines for the operator's log, on standard error: joins, leaves, new
// games, results, and a summary of refused requests at most once a minute.
// Only with TESSARIN_LOG=events; one line per event, never per datagram or
// per frame, so that a flood cannot flood the log. Each line starts with an
// ISO 8601 UTC time unless standard error is the journal ($JOURNAL_STREAM),
// which stamps lines itself.
#pragma once

#include <cstdio>

class eventlog {
 public:
  bool enabled = false;
  bool stamped = true;
  FILE* out = stderr;

  // Reads TESSARIN_LOG and JOURNAL_STREAM.
  void Configure();
  void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
};
