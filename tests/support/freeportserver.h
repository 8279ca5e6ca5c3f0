// A server in this process, on a UDP port the system picks, with the settings
// a test or a fuzzer chose: the one start-up of the tests' fixture and of the
// datagram fuzzers. (Tests that need the real binary start it as a child
// process instead.)
#pragma once

#include <cstdio>
#include <string>

#include "server.h"

// Starts the timer and networking libraries once per process; false when
// either fails.
bool StartLibrariesOnce();

// Writes `text` to a fresh file and returns its path ("" when it cannot).
std::string WriteTempFile(const std::string& text);

// Reads `text` as the server reads its settings file, into `settings`.
// Returns what the server would exit with, 0 when every line was accepted;
// faults are printed to `messages`.
int ReadSettings(servconf& settings, const std::string& text, FILE* messages);

// Gives `s` the settings, with port 0 so that the system picks a free port,
// opens the socket and begins (the first game is drawn). False when the
// socket does not open.
bool StartOnFreePort(server& s, const servconf& settings);
