#include "datagram_checks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "block.h"
#include "sendcapture.h"

namespace {

bool SameAddress(const IPaddress& a, const IPaddress& b) {
  return a.host == b.host && a.port == b.port;
}

// Byte comparison without the library's memcmp: the fuzzer intercepts that
// one and would take the checks' comparisons for hints about the input.
bool SameBytes(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

void Fail(const char* what) {
  fprintf(stderr, "invariant broken: %s\n", what);
  abort();
}

// A piece as it was last found within the board; most steps move no piece,
// and checking each of its cells again would cost more than the step.
struct checkedpiece {
  const tetrablock* piece = nullptr;
  int type, angle, x, y;
  bool Same(const tetrablock* p) const {
    return piece == p && type == p->GetType() && angle == p->GetAngle() && x == p->GetX() && y == p->GetY();
  }
};
checkedpiece lastChecked[kPlayers][kPieces];

void CheckPiece(const tetrablock* piece) {
  if (piece->GetType() < 1 || piece->GetType() > 7) Fail("piece type outside 1..7");
  if (piece->GetAngle() < 0 || piece->GetAngle() > 3) Fail("piece angle outside 0..3");
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      if (!Block.IsNonzero(piece->GetType() - 1, piece->GetAngle(), c, r)) continue;
      int column = piece->GetX() + c;
      int row = piece->GetY() + r;
      if (column < 0 || column >= kBoardColumns) Fail("piece cell outside the walls");
      if (row < 0 || row >= kBoardRows) Fail("piece cell outside rows 0..27");
    }
}

// Every cell of the board in 0..7, eight cells at a time: this runs after
// every step, and cell by cell it would cost about as much as the step.
bool BoardCellsInRange(const server& s) {
  const size_t kWords = (sizeof s.blocks + 7) / 8;
  Uint64 words[kWords] = {0};
  memcpy(words, s.blocks, sizeof s.blocks);
  Uint64 above7 = 0;
  for (Uint64 word : words) above7 |= word & 0xF8F8F8F8F8F8F8F8ull;
  return above7 == 0;
}

void CheckInvariants(const server& s) {
  if (!BoardCellsInRange(s)) Fail("board cell outside 0..7");
  for (int p = 0; p < kPlayers; ++p) {
    const splayer& player = s.players[p];
    if (player.controlling < -1 || player.controlling > 4) Fail("controlling outside -1..4");
    if (player.GetSelection() < 0 || player.GetSelection() > 4) Fail("selection outside 0..4");
    for (int i = 0; i < kSlots; ++i)
      if (player.slot[i] < 0 || player.slot[i] > 7) Fail("slot outside 0..7");
    for (int j = 0; j < kPieces; ++j) {
      const tetrablock* piece = player.blocks[j];
      if (piece == nullptr || lastChecked[p][j].Same(piece)) continue;
      CheckPiece(piece);
      lastChecked[p][j] = {piece, piece->GetType(), piece->GetAngle(), piece->GetX(), piece->GetY()};
    }
    // The held piece is the one of the selected slot: it goes back there when
    // the player selects another.
    if (const tetrablock* held = s.HeldPiece(p))
      if (held->GetType() != player.slot[player.GetSelection()]) Fail("held piece differs from its slot");
  }
  IPaddress taken[kPlayers + kFollowers];
  int count = 0;
  for (const splayer& player : s.players)
    if (!player.free) taken[count++] = player.address;
  for (const follower& watcher : s.followers)
    if (!watcher.free) taken[count++] = watcher.address;
  for (int a = 0; a < count; ++a)
    for (int b = a + 1; b < count; ++b)
      if (SameAddress(taken[a], taken[b])) Fail("two taken slots share an address");
}

// ---------------------------------------------------------------------------
// What the clients receive. Every datagram the server sends is checked as it
// is sent, against the slots as they stand at that moment.

// The longest text of the protocol is a relayed chat line: "CHAT <" or
// "CHAT (", a nickname of at most 20 characters, "> " or ") ", and at most 479
// characters of chat text: 507 characters and the zero byte.
const int kLongestDatagram = 508;

const server* current = nullptr;  // the server whose sends are checked

// Player 0's texts of the current step that the followers must also receive,
// one after the other in one buffer, and how far each follower has got.
std::string player0Texts;
std::vector<size_t> player0Ends;
size_t followerNext[kFollowers];
bool player0JustAccepted = false;

void Escape(const Uint8* data, int length) {
  for (int i = 0; i < length; ++i) {
    if (data[i] >= 32 && data[i] <= 126 && data[i] != '\\') fputc(data[i], stderr);
    else fprintf(stderr, "\\x%02x", data[i]);
  }
}

void FailDatagram(const char* what, const sendcapture::datagram& d) {
  IPaddress to = d.to;
  fprintf(stderr, "invariant broken: %s\n  channel %d, to %08x:%d, %d bytes: \"", what, d.channel,
          SDLNet_Read32(&to.host), SDLNet_Read16(&to.port), d.length);
  Escape(d.data, d.length);
  fputs("\"\n", stderr);
  abort();
}

// A text as sent, without its zero byte.
struct text {
  const char* bytes;
  size_t length;
  bool Is(const char* word) const { return length == strlen(word) && SameBytes(bytes, word, length); }
  bool StartsWith(const char* head) const {
    size_t n = strlen(head);
    return length >= n && SameBytes(bytes, head, n);
  }
};

bool Printable(Uint8 c) { return c >= 32 && c <= 126; }

// Length of "CHAT <nick> " or "CHAT (nick) " when `t` relays the chat of a
// seated player or follower, else 0: what follows is the sender's own text.
size_t ChatRelayHead(const text& t, const server& s) {
  if (!t.StartsWith("CHAT ") || t.length < 6) return 0;
  char open = t.bytes[5];
  char close = open == '<' ? '>' : open == '(' ? ')' : 0;
  if (close == 0) return 0;
  auto matches = [&](const char* nick) {
    size_t n = strlen(nick);
    size_t head = 6 + n + 2;
    return t.length >= head && SameBytes(t.bytes + 6, nick, n) && t.bytes[6 + n] == close &&
                   t.bytes[7 + n] == ' '
               ? head
               : 0;
  };
  if (open == '<') {
    for (const splayer& player : s.players)
      if (!player.free)
        if (size_t head = matches(player.GetNick())) return head;
  } else if (s.Config.followers == 1) {
    for (const follower& watcher : s.followers)
      if (!watcher.free)
        if (size_t head = matches(watcher.GetNick())) return head;
  }
  return 0;
}

// The `head` bytes, then "a b c d e " 0x01 "1.3.2" 0x01 description 0x01, the
// description printable.
bool WellFormedListing(const text& t, size_t head) {
  const char* first = static_cast<const char*>(memchr(t.bytes + head, 1, t.length - head));
  if (first == nullptr) return false;
  size_t at = static_cast<size_t>(first - t.bytes);
  if (t.bytes[at - 1] != ' ' || t.length < at + 8) return false;
  if (!SameBytes(t.bytes + at + 1, "1.3.2", 5) || t.bytes[at + 6] != 1) return false;
  if (t.bytes[t.length - 1] != 1) return false;
  for (size_t i = 0; i < t.length; ++i)
    if (i != at && i != at + 6 && i != t.length - 1 && !Printable(static_cast<Uint8>(t.bytes[i])))
      return false;
  return true;
}

bool WellFormedAnnouncement(const text& t) { return t.StartsWith("LISTME ") && WellFormedListing(t, 7); }

bool TokenDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The answer to a challenge: "LISTRESPONSE " TOKEN " " and an announcement's
// fields, the token 1 to 64 characters 0-9 a-f.
bool WellFormedAnswer(const text& t) {
  if (!t.StartsWith("LISTRESPONSE ")) return false;
  size_t end = 13;
  while (end < t.length && TokenDigit(t.bytes[end])) ++end;
  if (end == 13 || end - 13 > 64 || end == t.length || t.bytes[end] != ' ') return false;
  return WellFormedListing(t, end + 1);
}

bool TakenBy(const IPaddress& slot, bool free, const IPaddress& to) {
  return !free && SameAddress(slot, to);
}

// Texts one player slot or one follower gets that the other does not, by the
// game's rules; every other text to player 0 reaches each follower too.
bool OnlyToPlayer0(const text& t) {
  if (t.Is("CONNECTIONACCEPTED")) return true;            // its own acceptance
  if (t.Is("YOUAREALONE") && player0JustAccepted) return true;  // ... and no opponent yet
  return t.StartsWith("YOUARE ");                         // the answer to its "WHOAMI"
}

bool OnlyToFollowers(const text& t) {
  return t.Is("CONNECTIONACCEPTED")  // the follower's own acceptance
         || t.StartsWith("YOURNICK ")  // the full refresh names player 0 to followers only
         || t.Is("PLAYSOUND 0") || t.Is("PLAYSOUND 1");  // move sounds, without newline
}

// What followers are sent while player slot 0 is empty: the ping cycle and
// what a time-out tells them.
bool SentWithoutPlayer0(const text& t) {
  return t.StartsWith("PING ") || t.Is("YOUAREALONE") || t.Is("YOUARENONE") || t.Is("NEWGAME") ||
         t.StartsWith("CHAT Quit: ");
}

void CheckSent(const sendcapture::datagram& d) {
  if (current == nullptr) FailDatagram("datagram sent outside an input", d);
  const server& s = *current;
  // Framing: one zero byte, at the end; no longer than the protocol's longest.
  if (d.length < 1 || d.data[d.length - 1] != 0) FailDatagram("datagram does not end in a zero byte", d);
  if (memchr(d.data, 0, static_cast<size_t>(d.length - 1)) != nullptr)
    FailDatagram("zero byte inside a datagram", d);
  if (d.length > kLongestDatagram) FailDatagram("datagram longer than the longest message", d);
  text t{reinterpret_cast<const char*>(d.data), static_cast<size_t>(d.length - 1)};

  // Bytes outside 32..126: chat texts as relayed, the newline of the sound
  // cue, the separators of the announcement, nothing else.
  size_t checkedUpTo = t.length;
  if (size_t head = ChatRelayHead(t, s)) checkedUpTo = head;
  bool listing = WellFormedAnnouncement(t) || WellFormedAnswer(t);
  if (!t.Is("PLAYSOUND 0\n") && !t.Is("PLAYSOUND 1\n") && !listing)
    for (size_t i = 0; i < checkedUpTo; ++i)
      if (!Printable(static_cast<Uint8>(t.bytes[i]))) FailDatagram("byte outside 32..126", d);

  // Recipients: a slot's channel reaches its holder only; the spare channel
  // carries no game message.
  if (d.channel == 0 || d.channel == 1) {
    const splayer& player = s.players[d.channel];
    if (!TakenBy(player.address, player.free, d.to)) FailDatagram("sent to a player who holds no slot", d);
  } else if (d.channel >= 2 && d.channel < 2 + kFollowers) {
    const follower& watcher = s.followers[d.channel - 2];
    if (s.Config.followers != 1) FailDatagram("sent to a follower while followers are off", d);
    if (!TakenBy(watcher.address, watcher.free, d.to)) FailDatagram("sent to a follower who holds no slot", d);
  } else if (d.channel == 31) {
    bool oneOff = t.Is("PONG") || t.StartsWith("CONNECTIONDENIED ");
    bool announcement = t.StartsWith("LISTME ") && SameAddress(d.to, s.metaaddress);
    // The answer goes to whichever port of the metaserver's host challenged.
    bool answer = WellFormedAnswer(t) && s.Config.contactmetaserver == 1 && d.to.host == s.metaaddress.host;
    if (!oneOff && !announcement && !answer) FailDatagram("game message to a client that holds no slot", d);
  } else {
    FailDatagram("sent on a channel that reaches no slot", d);
  }

  // Followers watch from player 0's side: in order, what player 0 received.
  if (d.channel == 0) {
    if (!OnlyToPlayer0(t)) {
      player0Texts.append(t.bytes, t.length);
      player0Ends.push_back(player0Texts.size());
    }
    player0JustAccepted = t.Is("CONNECTIONACCEPTED");
  } else if (d.channel >= 2 && d.channel < 2 + kFollowers) {
    if (OnlyToFollowers(t)) return;
    if (sendcapture::BoundCount(s.sock, 0) == 0) {
      if (!SentWithoutPlayer0(t)) FailDatagram("follower sent a game message while slot 0 is empty", d);
      return;
    }
    size_t& next = followerNext[d.channel - 2];
    if (next >= player0Ends.size()) FailDatagram("follower sent what player 0 was not", d);
    size_t begin = next == 0 ? 0 : player0Ends[next - 1];
    text expected{player0Texts.data() + begin, player0Ends[next] - begin};
    if (expected.length != t.length || !SameBytes(expected.bytes, t.bytes, t.length)) {
      fprintf(stderr, "player 0 was sent: \"");
      Escape(reinterpret_cast<const Uint8*>(expected.bytes), static_cast<int>(expected.length));
      fputs("\"\n", stderr);
      FailDatagram("follower sent other than what player 0 was sent", d);
    }
    ++next;
  }
}

void FollowerBound(int channel) {
  // A follower's mirror starts at its acceptance.
  if (channel >= 2 && channel < 2 + kFollowers) followerNext[channel - 2] = player0Ends.size();
}

// After each step every follower has caught up with player 0; the record of
// the step is then dropped.
void CheckFollowersCaughtUp(const server& s) {
  for (int j = 0; j < kFollowers; ++j)
    if (sendcapture::BoundCount(s.sock, j + 2) > 0 && followerNext[j] != player0Ends.size()) {
      fprintf(stderr, "follower %d received %zu of player 0's %zu texts\n", j, followerNext[j],
              player0Ends.size());
      Fail("a follower missed what player 0 was sent");
    }
  player0Texts.clear();
  player0Ends.clear();
  for (size_t& next : followerNext) next = 0;
}

}  // namespace

namespace checks {

void Watch(const server* s) {
  current = s;
  for (auto& pieces : lastChecked)
    for (checkedpiece& piece : pieces) piece = checkedpiece();
  sendcapture::observer watch;
  watch.sent = &CheckSent;
  watch.bound = &FollowerBound;
  sendcapture::Observe(watch);
}

void AfterStep(const server& s) {
  CheckInvariants(s);
  CheckFollowersCaughtUp(s);
}

}  // namespace checks
