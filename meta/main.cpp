// tessarin-meta: receives the game servers' announcements, lists those that
// answer, and shows the list on the web.
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "descriptors.h"
#include "game_store.h"
#include "metaconf.h"
#include "metaserver.h"

namespace {

const char kUsage[] =
    "Tessarin metaserver\n"
    "Usage: tessarin-meta [FILE]\n"
    "       tessarin-meta --forget NICK [FILE]\n"
    "       tessarin-meta --forget-game ID [FILE]\n"
    "Lists the game servers that announce themselves and answer, on a web page,\n"
    "as JSON (/servers.json) and as metrics (/metrics), and keeps the games it\n"
    "follows (/games).\n"
    "FILE is the configuration file (default: meta.conf).\n"
    "  --forget NICK     delete every kept game where NICK held a seat\n"
    "  --forget-game ID  delete the kept game number ID\n"
    "  -h, --help        show this text\n"
    "Set TESSARIN_LOG=events for event lines on standard error.\n";

// --forget and --forget-game: the history's database is opened beside the
// running metaserver (SQLite lets the two take turns) and the games go.
int Forget(const char* what, const std::string& value, const char* filename) {
  // The same configuration file as the metaserver's must be read here, since it decides which
  // database is opened.
  meta::metaconf config;
  int status = config.Read(filename, stdout);
  if (status != 0) return status;
  std::string path = config.HistoryPath();
  if (path.empty()) {
    printf("tessarin-meta: no history of games is kept (set historyfile, or run with a state directory)\n");
    return 1;
  }
  meta::history_settings settings;
  settings.path = path;
  // The store is opened with the configured limits on days and games, as well as the path.
  settings.keepDays = config.historydays;
  settings.keepGames = config.historygames;
  std::string error;
  std::unique_ptr<meta::game_store> store = meta::game_store::Open(settings, error);
  if (!store) {
    printf("tessarin-meta: cannot open %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  // The store reports through a callback, and the promise carries the count back here. The
  // callbacks hold it by reference, so it has to outlive them: get() below blocks until one has
  // set the value.
  std::promise<long long> removed;
  if (strcmp(what, "--forget") == 0) {
    store->ForgetNick(value, [&removed](long long n) { removed.set_value(n); });
  } else {
    // Eighteen digits are at most 999999999999999999, which fits a long long, so atoll cannot
    // overflow. The digits-only test also keeps out signs and spaces, which atoll would accept.
    if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos) {
      printf("tessarin-meta: a game's number is 1 to 18 digits, as in /games/42\n");
      return 1;
    }
    long long id = atoll(value.c_str());
    // Found or not becomes 1 or 0 so that both options share the report below: a number that is
    // not found prints "0 games deleted" and still exits with 0.
    store->ForgetGame(id, [&removed](bool found) { removed.set_value(found ? 1 : 0); });
  }
  long long n = removed.get_future().get();
  store->Stop();
  // A negative count stands for failure, apart from 0, which means that nothing matched.
  if (n < 0) {
    printf("tessarin-meta: the games could not be deleted (the database is paused: see the event lines)\n");
    return 1;
  }
  printf("tessarin-meta: %lld game%s deleted\n", n, n == 1 ? "" : "s");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* filename = "meta.conf";
  // Tested before the general argument count, because these forms may have three or four arguments
  // where a normal run has at most two.
  if (argc >= 3 && (strcmp(argv[1], "--forget") == 0 || strcmp(argv[1], "--forget-game") == 0)) {
    if (argc > 4) {
      fputs(kUsage, stdout);
      return 1;
    }
    return Forget(argv[1], argv[2], argc == 4 ? argv[3] : filename);
  }
  if (argc > 2) {
    fputs(kUsage, stdout);
    return 1;
  }
  if (argc == 2) {
    if (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0) {
      fputs(kUsage, stdout);
      return 0;
    }
    filename = argv[1];
  }
  meta::metaconf config;
  int status = config.Read(filename, stdout);
  if (status != 0) return status;
  // Before the first socket: the caps must fit the descriptors there are.
  meta::FitToDescriptorLimit(&config, stdout);

  // The hint 1 tells Asio that a single thread will run this context, as main does below.
  boost::asio::io_context io(1);
  // Built only after the limits have been fitted, so the server gets the adjusted configuration.
  meta::metaserver server(io, config);
  std::string error;
  if (!server.Open(&error)) {
    printf("%s\n", error.c_str());
    return 1;
  }
  server.Start();
  printf("tessarin-meta: UDP port %d, TCP port %d\n", server.UdpPort(), server.HttpPort());
  printf("tessarin-meta: %s\n", server.HistoryLine().c_str());
  // Output to a pipe or file is buffered, and run() blocks while the server has work; without the
  // flush these lines could stay unseen.
  fflush(stdout);
  io.run();
  return 0;
}
