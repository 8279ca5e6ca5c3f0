#include "statefile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace meta {

namespace {

const char kDigits[] = "0123456789abcdef";

std::string Hex(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

bool Unhex(const std::string& text, std::string* bytes) {
  if (text.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const char* hi = strchr(kDigits, text[i]);
    const char* lo = strchr(kDigits, text[i + 1]);
    if (hi == nullptr || lo == nullptr || text[i] == '\0' || text[i + 1] == '\0') return false;
    bytes->push_back(static_cast<char>(((hi - kDigits) << 4) | (lo - kDigits)));
  }
  return true;
}

}  // namespace

bool SaveState(const std::string& path, const registry& list, std::string* error) {
  if (path.empty()) return true;
  std::string temporary = path + ".new";
  FILE* file = fopen(temporary.c_str(), "w");
  if (file == nullptr) {
    *error = temporary + ": " + strerror(errno);
    return false;
  }
  for (const auto& item : list.Entries()) {
    const entry& e = item.second;
    // Saved servers not yet confirmed again are kept too, so that two
    // restarts in a row do not lose them.
    bool kept = e.state == entry_state::listed || e.state == entry_state::restored;
    if (!kept) continue;
    fprintf(file, "%s %u %s\n", AddressText(e.source.ip).c_str(), static_cast<unsigned>(e.source.port),
            Hex(FormatAnnouncement(e.info)).c_str());
  }
  bool written = fflush(file) == 0 && ferror(file) == 0;
  written = fclose(file) == 0 && written;
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    *error = path + ": " + strerror(errno);
    remove(temporary.c_str());
    return false;
  }
  return true;
}

std::vector<saved_server> LoadState(const std::string& path, size_t limit, int* skipped) {
  std::vector<saved_server> servers;
  *skipped = 0;
  if (path.empty()) return servers;
  std::ifstream file(path);
  std::string line;
  while (servers.size() < limit && std::getline(file, line)) {
    // A line is short; anything longer was not written by us.
    if (line.size() > 400) {
      ++*skipped;
      continue;
    }
    std::istringstream fields(line);
    std::string address, hex, datagram, rest;
    long port = -1;
    saved_server s;
    if (!(fields >> address >> port >> hex) || (fields >> rest) || port < 1 || port > 65535 ||
        !ParseAddress(address, &s.source.ip) || !Unhex(hex, &datagram) ||
        ParseAnnouncement(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(), &s.info) !=
            parse_result::ok) {
      ++*skipped;
      continue;
    }
    s.source.port = static_cast<uint16_t>(port);
    servers.push_back(std::move(s));
  }
  return servers;
}

}  // namespace meta
