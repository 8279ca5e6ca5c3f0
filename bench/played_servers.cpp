#include "played_servers.h"

#include <cstdlib>
#include <fstream>

#include "clock.h"

namespace bench {

namespace {

const char kPython[] = "/usr/bin/python3";

}  // namespace

bool StartPlayedServer(const played_programs& programs, int metaPort, int index, played_server* s) {
  s->server.dir = TempDir("tessarin-played");
  s->port = FreePort();
  if (s->server.dir.empty() || s->port < 0) return false;
  std::ofstream conf(s->server.dir + "/server.conf");
  // gametime=1: a game lasts a minute at most (two more on equal scores),
  // so that many end within a benchmark.
  conf << "port=" << s->port << "\ncontactmetaserver=1\nfollowers=1\ngametime=1\ninfoline=" << s->description << "\n";
  conf.close();
  // The server reads where to announce from its environment, as packaged.
  setenv("TESSARIN_METASERVER", ("127.0.0.1:" + std::to_string(metaPort)).c_str(), 1);
  s->server.pid = Spawn({programs.server, s->server.dir + "/server.conf"}, s->server.dir, s->server.dir + "/server.txt");
  if (s->server.pid <= 0) return false;
  SleepMs(100);  // listening before the players knock
  for (int seat = 0; seat < 2; ++seat) {
    child player;
    std::string nick = "s" + std::to_string(index) + (seat == 0 ? "a" : "b");
    std::string output = s->server.dir + "/" + nick + ".txt";
    if (s->levels[seat] > 0) {
      player.pid = Spawn({programs.bot, "--port", std::to_string(s->port), "--nick", nick, "--level",
                          std::to_string(s->levels[seat]), "--rematch", "--retry"},
                         s->server.dir, output);
    } else if (!programs.idlePlayer.empty()) {
      player.pid = Spawn({kPython, programs.idlePlayer, std::to_string(s->port), nick}, s->server.dir, output);
    }
    // The players' folder is the server's, removed with it.
    if (player.pid <= 0) return false;
    s->players.push_back(player);
  }
  return true;
}

void StopPlayedServer(played_server* s) {
  for (child& player : s->players) StopChild(&player);
  s->players.clear();
  StopChild(&s->server);
}

}  // namespace bench
