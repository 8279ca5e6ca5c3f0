/*
 * Creates, fills, reads and clears the short-lived files of a test. Failures show in the results:
 * MakeTempFolder returns an empty name, which RemoveFolder ignores, and ReadWholeFile gives an
 * empty text for a file it cannot open.
 */
#include "scratchfiles.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "monotonic.h"

std::string MakeTempFolder(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable copy that ends in a zero.
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  return mkdtemp(path.data()) != nullptr ? std::string(path.data()) : std::string();
}

void RemoveFolder(const std::string& folder) {
  if (folder.empty()) return;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") unlink((folder + "/" + name).c_str());
    }
    closedir(dir);
  }
  rmdir(folder.c_str());
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

bool WaitForText(const std::string& path, const std::string& needle, int timeoutMs) {
  long long deadline = NowMs() + timeoutMs;
  // A file that does not exist yet reads as empty and is simply polled again.
  while (NowMs() < deadline) {
    if (ReadWholeFile(path).find(needle) != std::string::npos) return true;
    usleep(20 * 1000);
  }
  return false;
}
