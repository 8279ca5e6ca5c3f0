// The replay JSON of a game the browser test recorded itself: reads the
// datagrams a follower heard, one a line as "<ms> <the text's bytes in
// hex>", and writes what /games/ID.replay.json would serve for them
// (meta/replay_pictures.h). Usage: replay_json_tool DURATION_MS DESCRIPTION < DATAGRAMS
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "replay_pictures.h"

namespace {

bool FromHex(const std::string& hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    std::string pair = hex.substr(i, 2);
    long value = std::strtol(pair.c_str(), &end, 16);
    if (end != pair.c_str() + 2) return false;
    bytes.push_back(static_cast<char>(value));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: replay_json_tool DURATION_MS DESCRIPTION < DATAGRAMS\n");
    return 2;
  }
  std::vector<meta::replay_line> lines;
  std::string line;
  for (int number = 1; std::getline(std::cin, line); ++number) {
    std::istringstream fields(line);
    meta::replay_line entry;
    std::string hex;  // none for an empty datagram
    if (!(fields >> entry.ms) || (fields >> hex, !FromHex(hex, entry.text))) {
      std::fprintf(stderr, "line %d: not \"<ms> <hex>\"\n", number);
      return 1;
    }
    lines.push_back(entry);
  }
  std::cout << meta::ReplayPictures(lines, std::atoll(argv[1]), argv[2]) << "\n";
  return 0;
}
