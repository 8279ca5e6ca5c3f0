/*
 * Receives on a background thread and shares the results with the test's thread. Run counts and
 * answers pings through atomics and appends other texts under the mutex that the lookups also
 * take. Texts are never removed, so an index or count from one lookup can serve as the start of a
 * later one.
 */
#include "pingclient.h"

#include <cstdlib>

pingclient::pingclient(int serverPort) : server(serverPort) {
  link.Open();
  pump = std::thread([this] { Run(); });
}

pingclient::~pingclient() {
  stop = true;
  pump.join();
}

int pingclient::WaitForText(const std::string& text, int timeoutMs, size_t from) {
  return WaitFor([&](const std::string& t) { return t == text; }, timeoutMs, from);
}

int pingclient::Find(const std::string& text, size_t from) {
  std::lock_guard<std::mutex> lock(mutex);
  for (size_t i = from; i < texts.size(); ++i)
    if (texts[i] == text) return static_cast<int>(i);
  return -1;
}

std::vector<std::string> pingclient::Texts() {
  std::lock_guard<std::mutex> lock(mutex);
  return texts;
}

size_t pingclient::Count() {
  std::lock_guard<std::mutex> lock(mutex);
  return texts.size();
}

std::string pingclient::LastStartingWith(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(mutex);
  // The test comes before the decrement, so the unsigned index stops at 0 and an empty list is
  // skipped.
  for (size_t i = texts.size(); i-- > 0;)
    if (texts[i].rfind(prefix, 0) == 0) return texts[i];
  return "";
}

void pingclient::Run() {
  std::string bytes;
  while (!stop) {
    // The short time-out lets the loop notice `stop` soon, which the destructor's join relies on.
    if (!link.ReceiveRaw(&bytes, 10)) continue;
    if (!IsOneText(bytes)) ++malformed;
    std::string text = TextOf(bytes);
    if (IsPing(text)) {
      ++pings;
      lastPing = atoi(text.c_str() + 5);
      lastPingAt = NowMs() - born;
      if (answering) link.Send(server, "PONG " + text.substr(5));
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex);
    texts.push_back(text);
  }
}
