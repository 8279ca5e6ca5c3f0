// tessarin-meta: receives the game servers' announcements, lists those that
// answer, and shows the list on the web.
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstring>
#include <string>

#include "descriptors.h"
#include "metaconf.h"
#include "metaserver.h"

namespace {

const char kUsage[] =
    "Tessarin metaserver\n"
    "Usage: tessarin-meta [FILE]\n"
    "Lists the game servers that announce themselves and answer, on a web page,\n"
    "as JSON (/servers.json) and as metrics (/metrics).\n"
    "FILE is the configuration file (default: meta.conf).\n"
    "  -h, --help   show this text\n"
    "Set TESSARIN_LOG=events for event lines on standard error.\n";

}  // namespace

int main(int argc, char** argv) {
  const char* filename = "meta.conf";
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

  boost::asio::io_context io(1);
  meta::metaserver server(io, config);
  std::string error;
  if (!server.Open(&error)) {
    printf("%s\n", error.c_str());
    return 1;
  }
  server.Start();
  printf("tessarin-meta: UDP port %d, TCP port %d\n", server.UdpPort(), server.HttpPort());
  printf("tessarin-meta: %s\n", server.HistoryLine().c_str());
  fflush(stdout);
  io.run();
  return 0;
}
