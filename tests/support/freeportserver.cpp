/*
 * Starts a server inside the calling process from settings given as text. The text goes through a
 * temporary file because servconf::read takes a path, and StartOnFreePort copies the settings into
 * the server before its socket opens.
 */
#include "freeportserver.h"

#include <SDL.h>
#include <SDL_net.h>
#include <unistd.h>

#include <cstdlib>

bool StartLibrariesOnce() {
  // The initialiser runs on the first call only; later calls return its result, so a failure is
  // not retried.
  static bool started = SDL_Init(SDL_INIT_NOPARACHUTE) == 0 && SDLNet_Init() == 0;
  return started;
}

std::string WriteTempFile(const std::string& text) {
  char path[] = "/tmp/tessarin-test-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!whole) {
    unlink(path);
    return "";
  }
  return path;
}

int ReadSettings(servconf& settings, const std::string& text, FILE* messages) {
  std::string path = WriteTempFile(text);
  if (path.empty()) return 4;  // as a file that cannot be opened
  int status = settings.read(path.c_str(), messages);
  unlink(path.c_str());
  return status;
}

bool StartOnFreePort(server& s, const servconf& settings) {
  s.Config = settings;
  s.Config.port = 0;
  if (!s.OpenSocket()) return false;
  s.Begin();
  return true;
}
