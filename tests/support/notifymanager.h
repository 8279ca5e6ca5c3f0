// A Unix datagram socket standing in for the service manager: the server
// sends its notify messages ("READY=1", "STATUS=...") there when
// $NOTIFY_SOCKET names it.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

class notifymanager {
 public:
  std::string path;
  int fd = -1;

  notifymanager() {
    char dir[] = "/tmp/tessarin-notify-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    path = std::string(dir) + "/notify";
    fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd = -1;
  }
  ~notifymanager() {
    if (fd >= 0) close(fd);
    unlink(path.c_str());
    rmdir(path.substr(0, path.rfind('/')).c_str());
  }
  // Every message that arrived, waiting at most 100 ms for the first.
  std::vector<std::string> Messages() {
    std::vector<std::string> got;
    char buffer[512];
    pollfd waiting = {fd, POLLIN, 0};
    while (poll(&waiting, 1, got.empty() ? 100 : 0) == 1) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n < 0) break;
      got.emplace_back(buffer, static_cast<size_t>(n));
    }
    return got;
  }
};
