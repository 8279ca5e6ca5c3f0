// --list: the servers a metaserver lists, offered for the arrow keys.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "board_render.h"
#include "server_list.h"
#include "terminal.h"
#include "udp_client.h"

namespace tessarin {
namespace {

constexpr int kDefaultMetaserverPort = 8855;
// The longest ChooseServer waits for the list. This runs before the picker takes the screen, so
// the player sees nothing move meanwhile.
constexpr int kFetchTimeoutMs = 3000;

CellStyle Look(std::uint8_t attributes) {
  CellStyle style;
  style.attributes = attributes;
  return style;
}

// What the chooser shows and where it stands. The list is held by reference and has to outlive
// this object. ChooseServer makes one only for a list with entries, so `chosen` is an index it can
// use afterwards.
struct Picker {
  const std::vector<ListedServer>& servers;
  ListPurpose purpose;
  std::string source;
  bool utf8;
  int chosen = 0;
  int first = 0;  // the first entry on screen
};

void DrawPicker(Picker& picker, int rows, int columns, ScreenGrid& grid) {
  grid.Resize(rows, columns);
  const char* what = picker.purpose == ListPurpose::Watch ? "watch" : "play";
  grid.Put(0, 1, "Servers listed by " + picker.source + ": choose one to " + what + " on", Look(kBold));
  grid.Put(1, 1, "Up / Down choose, Enter joins, q quits", Look(kDim));
  // The two headings, the gap below them and the bottom row are taken: 24 rows leave room for 20
  // entries. With `first` 0 and `chosen` 25, the window then moves just far enough: first = 25 -
  // 20 + 1 = 6, showing entries 6 to 25. `first` lives on between drawings, so the list stands
  // still while the choice moves inside the window.
  int room = rows - 4;
  // The scrolling needs a room of at least one: with 0, `chosen` 0 would give `first` 1, past the
  // chosen entry.
  if (room < 1) room = 1;
  if (picker.chosen < picker.first) picker.first = picker.chosen;
  if (picker.chosen >= picker.first + room) picker.first = picker.chosen - room + 1;
  for (int i = 0; i < room && picker.first + i < static_cast<int>(picker.servers.size()); ++i) {
    int index = picker.first + i;
    std::string line = DescribeServer(picker.servers[static_cast<std::size_t>(index)], picker.purpose, picker.utf8);
    line = (index == picker.chosen ? "> " : "  ") + line;
    // Only the first wrapped piece is drawn, so each entry takes one row and 3 + i stays its row.
    std::vector<std::string> cut = WrapText(line, columns - 2);
    grid.Put(3 + i, 1, cut.front(), Look(index == picker.chosen ? kReverse : kPlain));
  }
}

// Arrow keys until Enter (true, `chosen` set) or q, Esc, Ctrl-C (false).
bool PickInTerminal(Picker& picker, const char* tool, bool& failed) {
  failed = false;
  // The handlers go in before the screen starts, because curses installs its own only for signals
  // still at their default.
  InstallScreenHandlers();
  FullScreen screen;
  char why[200];
  if (!screen.Enter(why, sizeof why)) {
    std::fprintf(stderr, "%s: cannot show the list: %s\n", tool, why);
    // Both a screen that cannot start and a player who quits return false; `failed` tells them
    // apart for the exit status.
    failed = true;
    return false;
  }
  ScreenGrid grid;
  bool redraw = true;
  bool picked = false;
  // Ctrl-C ends this loop only if InstallStopHandlers() ran earlier; nothing here installs those
  // handlers.
  while (!StopRequested()) {
    if (TakeSuspendRequest()) {
      screen.Suspend();
      // Suspend() takes the resumed flag itself, so the test below may not see the return from a
      // stop.
      redraw = true;
    }
    if (TakeResized() || TakeResumed()) {
      screen.Resize();
      redraw = true;
    }
    if (redraw) {
      DrawPicker(picker, screen.Rows(), screen.Columns(), grid);
      screen.Present(grid);
      redraw = false;
    }
    Key key;
    bool quit = false;
    // Takes all waiting keys before one redraw, so a held arrow key does not queue up drawings. It
    // stops at Enter, so keys typed after it cannot move the choice.
    while (!picked && !quit && screen.ReadKey(key)) {
      int count = static_cast<int>(picker.servers.size());
      if (key.kind == KeyKind::Up && picker.chosen > 0) --picker.chosen;
      if (key.kind == KeyKind::Down && picker.chosen + 1 < count) ++picker.chosen;
      picked = key.kind == KeyKind::Enter;
      quit = key.kind == KeyKind::Escape ||
             (key.kind == KeyKind::Character && (std::strcmp(key.text, "q") == 0 || std::strcmp(key.text, "Q") == 0));
      redraw = true;
    }
    if (picked || quit) break;
    // ReadKey() does not wait, so without this pause the loop would spin. A caught signal ends the
    // sleep early.
    usleep(10 * 1000);
  }
  screen.Leave();
  return picked;
}

}  // namespace

// Both outputs start at their defaults, which a text without a port relies on. On false, `host`
// may already hold part of the text.
bool ParseMetaserverAddress(const std::string& text, std::string& host, int& port, std::string& error) {
  host = "localhost";
  port = kDefaultMetaserverPort;
  if (text.empty()) return true;
  std::string rest = text;
  std::string portText;
  if (rest[0] == '[') {  // [IPv6]:port
    std::size_t close = rest.find(']');
    if (close == std::string::npos) {
      error = "'" + text + "' lacks its closing ]";
      return false;
    }
    host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') {
        error = "'" + text + "' is not HOST[:PORT]";
        return false;
      }
      portText = rest.substr(close + 2);
    }
  } else {
    // Exactly one colon separates a port: "example:9000" gives host "example" and port 9000. Two
    // or more mean a bare IPv6 address, so "::1" is a host as a whole and needs brackets to carry
    // a port.
    std::size_t colon = rest.find(':');
    if (colon != std::string::npos && rest.find(':', colon + 1) == std::string::npos) {
      host = rest.substr(0, colon);
      portText = rest.substr(colon + 1);
    } else {
      host = rest;  // a name, an IPv4 address, or a bare IPv6 address
    }
  }
  if (host.empty()) {
    error = "'" + text + "' names no host";
    return false;
  }
  // The test of the last character catches "example:", where the port text is empty but a port was
  // begun; it is refused rather than given the default.
  if (!portText.empty() || (text.back() == ':')) {
    char* end = nullptr;
    long number = std::strtol(portText.c_str(), &end, 10);
    // `*end` refuses trailing text such as "80x". A number too large for long comes back from
    // strtol() as the largest long and fails the range test.
    if (portText.empty() || *end != '\0' || number < 1 || number > 65535) {
      error = "'" + portText + "' is not a port from 1 to 65535";
      return false;
    }
    port = static_cast<int>(number);
  }
  return true;
}

std::vector<ListedServer> ServersFor(const std::vector<ListedServer>& servers, ListPurpose purpose, bool loopback) {
  std::vector<ListedServer> offered;
  for (const ListedServer& server : servers) {
    // A local entry's address is the metaserver's loopback: reachable only
    // from that same host.
    if (server.local && !loopback) continue;
    if (purpose == ListPurpose::Watch && !server.followers) continue;
    offered.push_back(server);
  }
  return offered;
}

std::string PrintableListText(const std::string& text, bool utf8) {
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    // Escape (0x1b) falls in this range, so terminal sequences lose their start; newlines go too,
    // which keeps an entry on one line.
    if (byte < 0x20 || byte == 0x7f) {
      shown += '?';
    } else if (byte >= 0x80 && !utf8) {
      shown += '?';
    } else if (byte >= 0x80) {
      // Keep a whole, valid character; anything else is one '?'. The C1
      // controls (U+0080..U+009F) are controls too.
      int extra = (byte & 0xe0) == 0xc0 ? 1 : (byte & 0xf0) == 0xe0 ? 2 : (byte & 0xf8) == 0xf0 ? 3 : -1;
      // Compares against the size before any following byte is read: a lead byte of a two-byte
      // character at the very end has i + 1 == size and is not whole.
      bool whole = extra > 0 && i + static_cast<std::size_t>(extra) < text.size();
      for (int k = 1; whole && k <= extra; ++k)
        whole = (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0xc0) == 0x80;
      bool c1 = whole && byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0;
      if (!whole) {
        // Only this byte is consumed, so what follows is judged by itself: the bytes e2 41 become
        // "?A".
        shown += '?';
      } else if (c1) {
        shown += '?';
        // Skips the second byte as well, or it would add another '?'.
        i += static_cast<std::size_t>(extra);
      } else {
        shown += text.substr(i, static_cast<std::size_t>(extra) + 1);
        i += static_cast<std::size_t>(extra);
      }
    } else {
      shown += static_cast<char>(byte);
    }
  }
  return shown;
}

const char* ServerState(const ListedServer& server, ListPurpose purpose) {
  if (purpose == ListPurpose::Watch) return server.players >= 2 ? "match on" : "fewer than two players";
  if (server.players >= 2) return "both seats taken";
  return server.players == 1 ? "1 player waiting" : "empty";
}

// Shares the limit of two players with ServerState and Rank. Change them together, or the text,
// the order and the opening choice would disagree.
static bool Usable(const ListedServer& server, ListPurpose purpose) {
  return purpose == ListPurpose::Watch ? server.players >= 2 : server.players < 2;
}

// For playing: where someone waits (a game at once), then empty servers,
// then full ones; for watching: matches on first. Otherwise in list order.
static int Rank(const ListedServer& server, ListPurpose purpose) {
  if (purpose == ListPurpose::Watch) return server.players >= 2 ? 0 : 1;
  if (server.players == 1) return 0;
  return server.players < 2 ? 1 : 2;
}

// For playing, player counts 0, 1, 2, 1 rank 1, 0, 2, 0, so the second and fourth entries come
// first, in that order, then the first and the third.
void SortForPurpose(std::vector<ListedServer>& servers, ListPurpose purpose) {
  std::stable_sort(servers.begin(), servers.end(), [purpose](const ListedServer& a, const ListedServer& b) {
    return Rank(a, purpose) < Rank(b, purpose);
  });
}

// An empty list gives 0 too, so the caller has to rule that out before using the result as an
// index.
int FirstUsable(const std::vector<ListedServer>& servers, ListPurpose purpose) {
  for (std::size_t i = 0; i < servers.size(); ++i)
    if (Usable(servers[i], purpose)) return static_cast<int>(i);
  return 0;
}

std::string DescribeServer(const ListedServer& server, ListPurpose purpose, bool utf8) {
  // The state comes before the operator's text, which may be long: a line
  // cut at the terminal's edge keeps what decides the choice.
  char head[160];
  std::snprintf(head, sizeof head, "%s:%d  %d/2 players, %s  ", PrintableListText(server.address, false).c_str(),
                server.port, server.players, ServerState(server, purpose));
  std::string line = head;
  line += server.description.empty() ? "(no description)" : PrintableListText(server.description, utf8);
  std::string details;
  // A game time of 0 is left out like an unset one, while a round trip of 0 ms is shown. Each part
  // adds a comma only if something precedes it: 5 minutes, spectators and 3 ms give "(5 min,
  // spectators, 3 ms)".
  if (server.gametime > 0) details += std::to_string(server.gametime) + " min";
  if (server.lightning) details += std::string(details.empty() ? "" : ", ") + "lightning";
  if (server.followers) details += std::string(details.empty() ? "" : ", ") + "spectators";
  if (server.rttMs >= 0) details += std::string(details.empty() ? "" : ", ") + std::to_string(server.rttMs) + " ms";
  if (!details.empty()) line += "  (" + details + ")";
  return line;
}

// Exit statuses: 2 for a malformed address, 1 when no list or no fitting server is found or the
// screen fails, 0 after printing the list or quitting. `options` is changed only on the way to -1.
int ChooseServer(ToolOptions& options, ListPurpose purpose, const char* tool) {
  std::string host, error, body;
  int port = 0;
  if (!ParseMetaserverAddress(options.listFrom, host, port, error)) {
    std::fprintf(stderr, "%s: --list: %s\n", tool, error.c_str());
    return 2;
  }
  std::string source = host + ":" + std::to_string(port);
  bool loopback = false;
  if (!FetchServerList(host, port, kFetchTimeoutMs, body, loopback, error)) {
    // Asked first, so that a fetch cut short by Ctrl-C ends with the signal's status and no error
    // message.
    if (StopRequested()) return StopExitStatus();
    std::fprintf(stderr, "%s: cannot get the list of servers from the metaserver at %s: %s\n", tool,
                 PrintableListText(source, false).c_str(), error.c_str());
    return 1;
  }
  std::vector<ListedServer> all;
  if (!ParseServerList(body, all, error)) {
    std::fprintf(stderr, "%s: the metaserver at %s sent no usable list: %s\n", tool,
                 PrintableListText(source, false).c_str(), error.c_str());
    return 1;
  }
  std::vector<ListedServer> offered = ServersFor(all, purpose, loopback);
  SortForPurpose(offered, purpose);
  bool utf8 = LocaleSpeaksUtf8();
  char why[200];
  bool terminal = isatty(STDIN_FILENO) && TerminalCanDraw(why, sizeof why);
  // An empty list comes here even in a terminal, which keeps the picker from opening with nothing
  // to choose. Its status of 1 lets a script notice.
  if (!terminal || offered.empty()) {
    // No one to ask: the list as text, for a person or a script to read.
    std::printf("%zu server%s listed by %s%s\n", offered.size(), offered.size() == 1 ? "" : "s",
                PrintableListText(source, false).c_str(),
                purpose == ListPurpose::Watch ? " that take spectators" : "");
    for (const ListedServer& server : offered) std::printf("  %s\n", DescribeServer(server, purpose, utf8).c_str());
    return offered.empty() ? 1 : 0;
  }
  Picker picker{offered, purpose, PrintableListText(source, false), utf8};
  // Open on a server that can be used for this: a free seat, or a match on.
  picker.chosen = FirstUsable(offered, purpose);
  bool failed = false;
  bool picked = PickInTerminal(picker, tool, failed);
  // Comes before the test of `picked`: a signal also leaves that false and would otherwise pass
  // for an ordinary quit with status 0.
  if (StopRequested()) return StopExitStatus();
  if (failed) return 1;
  if (!picked) return 0;
  const ListedServer& server = offered[static_cast<std::size_t>(picker.chosen)];
  std::snprintf(options.host, sizeof options.host, "%s", server.address.c_str());
  options.port = server.port;
  return -1;
}

}  // namespace tessarin
