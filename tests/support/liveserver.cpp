/*
 * Launches the server binary as a child process and takes it to be up once it answers a ping over
 * loopback. Start writes a free port into the settings file, launches, then alternates between
 * checking the process and short AnswersPing probes; a failed attempt stops the child before the
 * next one picks a port again. The folder holds both settings and output, so the output can be
 * read until Stop removes it.
 */
#include "liveserver.h"

#include <cstdlib>
#include <string>

#include "monotonic.h"
#include "scratchfiles.h"
#include "udpsocket.h"

namespace {

const int kStartAttempts = 5;
// Long enough for a server under a memory checker.
const int kAnswerMs = 10000;
const int kPingEveryMs = 100;

}  // namespace

bool AnswersPing(int port, int timeoutMs, int everyMs, bool (*abandon)()) {
  udpsocket probe;
  if (!probe.Open(1 << 16)) return false;
  long long deadline = NowMs() + timeoutMs;
  // The length 5 takes in the literal's terminating zero, which the reply must carry too.
  const std::string pong("PONG", 5);
  std::string bytes;
  while (NowMs() < deadline && (abandon == nullptr || !abandon())) {
    probe.Send(port, "PING");
    long long next = NowMs() + everyMs;
    // Another datagram does not end the wait: after one at 30 ms of a 100 ms interval, the
    // remaining 70 ms are still listened through.
    for (long long now = NowMs(); now < next; now = NowMs())
      if (probe.ReceiveRaw(&bytes, static_cast<int>(next - now)) && bytes == pong) return true;
  }
  return false;
}

bool liveserver::Start(const std::string& binary, const std::string& settings) {
  Stop();
  folder = MakeTempFolder("tessarin-live");
  if (folder.empty()) return false;
  launch how;
  how.argv = {binary, "server.conf"};
  how.folder = folder;
  how.output = OutputPath();
  const char* wrapper = getenv("TESSARIN_SERVER_WRAPPER");
  if (wrapper != nullptr) how.wrapper = wrapper;
  for (int attempt = 0; attempt < kStartAttempts && (abandon == nullptr || !abandon()); ++attempt) {
    port = FreeUdpPort();
    if (port <= 0 || !WriteWholeFile(folder + "/server.conf", settings + "port=" + std::to_string(port) + "\n"))
      return false;
    if (!process.Start(how)) return false;
    long long deadline = NowMs() + kAnswerMs;
    // A server that ends at once found its port taken meanwhile: try another.
    while (process.Running() && NowMs() < deadline && (abandon == nullptr || !abandon()))
      if (AnswersPing(port, kPingEveryMs * 2, kPingEveryMs, abandon)) return true;
    process.Stop();
  }
  return false;
}

void liveserver::Stop() {
  process.Stop();
  RemoveFolder(folder);
  folder.clear();
}
