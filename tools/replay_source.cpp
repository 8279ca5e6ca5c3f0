/*
 * Turns a file name or an http address into checked datagrams ready to play. LoadRecording chooses
 * the source by its prefix, reads the text up to kLargestRecording through ReadFile or FetchHttp,
 * and passes it to the recording's parser. TakeDatagrams comes after a successful load and works
 * once per recording, because it moves the lines out. Failures come back as false with a reason in
 * `error`.
 */
#include "replay_source.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "server_list.h"

namespace tessarin {
namespace {

const char kHttp[] = "http://";

// A text shorter than the prefix compares unequal, so no length check is needed.
bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool ReadPort(const std::string& text, int& port) {
  // Five digits at most keep atoi far from overflow; 70000 gets through here and is refused by the
  // range below, with `port` already overwritten.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::atoi(text.c_str());
  return port >= 1 && port <= 65535;
}

// The whole file, or false when it cannot be read or is larger than the bound.
bool ReadFile(const std::string& path, std::string& text, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  text.clear();
  char buffer[1 << 16];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    // Checked before appending, so the text never grows past the bound; exactly 40 MiB is still
    // accepted.
    if (text.size() + got > kLargestRecording) {
      std::fclose(file);
      error = "larger than " + std::to_string(kLargestRecording >> 20) + " MiB: not a recording";
      return false;
    }
    text.append(buffer, got);
  }
  // fread returns 0 both at the end and on an error; only ferror tells them apart, and it must be
  // asked before the file is closed.
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) error = "cannot be read";
  return !failed;
}

}  // namespace

bool SplitHttpUrl(const std::string& url, std::string& host, int& port, std::string& target, std::string& error) {
  if (!StartsWith(url, kHttp)) {
    error = StartsWith(url, "https://") ? "only plain http:// addresses can be fetched" : "not an http:// address";
    return false;
  }
  std::string rest = url.substr(std::strlen(kHttp));
  std::size_t slash = rest.find('/');
  // "HOST:8080/a.log" splits into "HOST:8080" and "/a.log". Without a slash the whole rest is the
  // authority and the target is "/".
  std::string authority = rest.substr(0, slash);
  target = slash == std::string::npos ? "/" : rest.substr(slash);
  port = 80;
  bool portGiven = false;
  std::string portText;
  // Brackets keep the colons of an IPv6 address apart from the one before the port: "[HOST]:8080"
  // gives HOST, without brackets, and "8080".
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string::npos) {
      error = "an IPv6 address without its closing bracket";
      return false;
    }
    host = authority.substr(1, close - 1);
    std::string after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') {
      error = "something after the IPv6 address that is not a port";
      return false;
    }
    portGiven = !after.empty();
    if (portGiven) portText = after.substr(1);
  } else {
    std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    // Kept apart from the text so that "HOST:", with a colon but no digits, is refused instead of
    // falling back to 80.
    portGiven = colon != std::string::npos;
    if (portGiven) portText = authority.substr(colon + 1);
  }
  if (host.empty() || host.find('@') != std::string::npos) {
    error = "no host in the address";
    return false;
  }
  if (portGiven && !ReadPort(portText, port)) {
    error = "the port is not a number from 1 to 65535";
    return false;
  }
  // What goes on the request line must be printable and without spaces.
  for (unsigned char c : target)
    if (c <= 0x20 || c >= 0x7f) {
      error = "the path holds a space or a byte that must be percent-encoded";
      return false;
    }
  return true;
}

bool LoadRecording(const std::string& from, meta::parsed_recording& recording, std::string& error) {
  std::string text;
  if (StartsWith(from, kHttp) || StartsWith(from, "https://")) {
    std::string host, target;
    int port = 80;
    if (!SplitHttpUrl(from, host, port, target, error)) return false;
    bool loopback = false;
    if (!FetchHttp(host, port, target, kRecordingFetchMs, kLargestRecording, text, loopback, error)) return false;
  } else if (!ReadFile(from, text, error)) {
    return false;
  }
  std::string why;
  if (!meta::ParseRecording(text, recording, why)) {
    error = "not a recording: " + why;
    return false;
  }
  return true;
}

std::vector<ReplayDatagram> TakeDatagrams(meta::parsed_recording& recording) {
  std::vector<ReplayDatagram> datagrams;
  datagrams.reserve(recording.lines.size());
  for (meta::recorded_line& line : recording.lines) datagrams.push_back({line.ms, std::move(line.text)});
  // clear alone would keep the storage of the emptied line records; shrink_to_fit asks for it to
  // be given back.
  recording.lines.clear();
  recording.lines.shrink_to_fit();
  return datagrams;
}

}  // namespace tessarin
