#include "statefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    // strchr also finds the terminating zero of kDigits, at index 16, so zero characters are
    // refused separately. Capital letters are not in the table and fail.
    if (hi == nullptr || lo == nullptr || text[i] == '\0' || text[i + 1] == '\0') return false;
    bytes->push_back(static_cast<char>(((hi - kDigits) << 4) | (lo - kDigits)));
  }
  return true;
}

// A new file of a fresh name next to `path` ("path.XXXXXX"), open for
// writing; -1 with `*error` set when none can be made. mkstemp makes it
// with O_CREAT|O_EXCL and mode 0600: a file or link already at that name is
// never opened, and another name is tried.
int MakeTemporary(const std::string& path, std::string* temporary, std::string* error) {
  std::vector<char> name(path.begin(), path.end());
  const char suffix[] = ".XXXXXX";
  name.insert(name.end(), suffix, suffix + sizeof suffix);  // with its zero byte
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = path + ".XXXXXX: " + strerror(errno);
    return -1;
  }
  temporary->assign(name.data());
  return fd;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The rename's entry on the disk, so that a crash after a stop finds the new
// file under the name. A directory that cannot be opened is no failure of the
// save: the file is written.
void SyncDirectory(const std::string& path) {
  int fd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

bool WriteEntries(FILE* file, const registry& list) {
  for (const auto& item : list.Entries()) {
    const entry& e = item.second;
    // Saved servers not yet confirmed again are kept too, so that two
    // restarts in a row do not lose them.
    bool kept = e.state == entry_state::listed || e.state == entry_state::restored;
    if (!kept) continue;
    fprintf(file, "%s %u %s\n", AddressText(e.source.ip).c_str(), static_cast<unsigned>(e.source.port),
            Hex(FormatAnnouncement(e.info)).c_str());
  }
  return fflush(file) == 0 && ferror(file) == 0;
}

enum class line_read { line, too_long, end };

// The next line without its newline, at most kLongestStateLine bytes kept:
// a longer one is read through to its newline a byte at a time and only
// reported, so that a huge line costs time, never memory. Every byte is
// kept as it is, a zero byte included, for the fields' checks to refuse.
line_read ReadLine(FILE* file, std::string* line) {
  line->clear();
  bool tooLong = false;
  int c = getc_unlocked(file);
  if (c == EOF) return line_read::end;
  for (; c != EOF && c != '\n'; c = getc_unlocked(file)) {
    if (line->size() < kLongestStateLine)
      line->push_back(static_cast<char>(c));
    else
      tooLong = true;
  }
  return tooLong ? line_read::too_long : line_read::line;
}

bool ReadServer(const std::string& line, saved_server* s) {
  std::istringstream fields(line);
  std::string address, hex, datagram, rest;
  long port = -1;
  if (!(fields >> address >> port >> hex) || (fields >> rest) || port < 1 || port > 65535 ||
      !ParseAddress(address, &s->source.ip) || !Unhex(hex, &datagram) ||
      ParseAnnouncement(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(), &s->info) !=
          parse_result::ok)
    return false;
  s->source.port = static_cast<uint16_t>(port);
  return true;
}

}  // namespace

bool SaveState(const std::string& path, const registry& list, std::string* error, bool durable) {
  if (path.empty()) return true;
  std::string temporary;
  int fd = MakeTemporary(path, &temporary, error);
  if (fd < 0) return false;
  FILE* file = fdopen(fd, "w");
  if (file == nullptr) {
    *error = temporary + ": " + strerror(errno);
    close(fd);
    unlink(temporary.c_str());
    return false;
  }
  // The first failure is the one told.
  int failure = WriteEntries(file, list) && (!durable || fsync(fd) == 0) ? 0 : (errno != 0 ? errno : EIO);
  if (fclose(file) != 0 && failure == 0) failure = errno;
  if (failure == 0 && rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    *error = path + ": " + strerror(failure);
    unlink(temporary.c_str());
    return false;
  }
  if (durable) SyncDirectory(path);
  return true;
}

bool CanWriteState(const std::string& path, std::string* error) {
  if (path.empty()) return true;
  std::string temporary;
  int fd = MakeTemporary(path, &temporary, error);
  if (fd < 0) return false;
  close(fd);
  unlink(temporary.c_str());
  return true;
}

std::vector<saved_server> LoadState(const std::string& path, size_t limit, int* skipped) {
  std::vector<saved_server> servers;
  *skipped = 0;
  if (path.empty()) return servers;
  FILE* file = fopen(path.c_str(), "re");
  if (file == nullptr) return servers;
  std::string line;
  line.reserve(kLongestStateLine);
  while (servers.size() < limit) {
    line_read read = ReadLine(file, &line);
    if (read == line_read::end) break;
    saved_server s;
    if (read == line_read::too_long || !ReadServer(line, &s)) {
      ++*skipped;
      continue;
    }
    servers.push_back(std::move(s));
  }
  fclose(file);
  return servers;
}

}  // namespace meta
