// Load and faults against the real binary: two players and ten followers
// answer every ping while the players play and chat and a stranger sends junk.
// Afterwards nobody who kept answering was dropped and everyone sees the same
// board; then the clients fall silent one by one and each is dropped in time,
// with the others told. A last phase floods the server with a stranger's junk,
// far beyond what the players send, and checks that nobody who answers is
// dropped and that the game goes on.
//
// Settings (environment): TESSARIN_SOAK_SECONDS (60), TESSARIN_SOAK_COMMAND_MS
// (100, per player), TESSARIN_SOAK_CHAT_MS (1000, per player),
// TESSARIN_SOAK_JUNK_PER_SECOND (20), TESSARIN_SOAK_OVERLOAD_SECONDS (5),
// TESSARIN_SOAK_OVERLOAD_JUNK_PER_SECOND (5000), TESSARIN_SOAK_SLACK_MS (200:
// how late past the time-out a drop may be told; a server under a memory
// checker on a busy machine needs seconds).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>

#include "boardtext.h"
#include "liveserver.h"
#include "monotonic.h"
#include "pingclient.h"
#include "udpclient.h"

namespace {

using client = pingclient;

int Setting(const char* name, int fallback) {
  const char* value = getenv(name);
  return value != nullptr && atoi(value) > 0 ? atoi(value) : fallback;
}

const int kTimeout = 1000;
const std::string kSettings = "followers=1\ntimeout=" + std::to_string(kTimeout) +
                              "\ndroptime=4\nshoottime=16\nnewblocktime=50\ngametime=60\n";
const char* kCommands[] = {"LEFT", "RIGHT", "ROTATE", "SELECTIONLEFT", "SELECTIONRIGHT", "SHOOT"};

struct table {
  std::unique_ptr<client> players[2];
  std::vector<std::unique_ptr<client>> followers;
};

std::string FollowerNick(int j) { return "watcher" + std::to_string(j); }

// Connects two players and ten followers; false when any is refused.
bool Seat(int port, table* t) {
  t->players[0] = std::make_unique<client>(port);
  t->players[1] = std::make_unique<client>(port);
  t->players[0]->Send("CONNECT alice");
  if (t->players[0]->WaitForText("YOUAREALONE", 2000) < 0) return false;
  t->players[1]->Send("CONNECT bob");
  if (t->players[1]->WaitForText("CONNECTIONACCEPTED", 2000) < 0) return false;
  for (int j = 0; j < 10; ++j) {
    t->followers.push_back(std::make_unique<client>(port));
    t->followers[j]->Send("FOLLOW " + FollowerNick(j));
    if (t->followers[j]->WaitForText("CHAT Join: " + FollowerNick(j), 2000) < 0) return false;
  }
  return true;
}

std::vector<client*> Everyone(table& t) {
  std::vector<client*> all = {t.players[0].get(), t.players[1].get()};
  for (auto& f : t.followers) all.push_back(f.get());
  return all;
}

struct load {
  int seconds;
  int commandMs;
  int chatMs;
  int junkPerSecond;
  int commandKinds = 6;  // the first n of kCommands; 5 leaves out SHOOT
};

struct measured {
  long long sent = 0;
  double seconds = 0;
  std::vector<long long> probeMs;  // round trip of a stranger's PING, once a second
  int probesLost = 0;
};

// Plays for `l.seconds`: commands and chat lines from both players, junk from
// a stranger, and a "PING" probe once a second.
measured Play(int port, table& t, const load& l) {
  measured m;
  std::mt19937 random(7);
  udpclient stranger, probe;
  long long start = NowMs();
  long long nextCommand = 0, nextChat = 0, nextProbe = 0, nextNewgame = 10000;
  long long junkSent = 0;
  while (NowMs() - start < l.seconds * 1000LL) {
    long long now = NowMs() - start;
    if (now >= nextCommand) {
      for (auto& p : t.players) p->Send(kCommands[random() % l.commandKinds]);
      m.sent += 2;
      nextCommand += l.commandMs;
    }
    if (now >= nextChat) {
      for (auto& p : t.players) p->Send("CHAT line at " + std::to_string(now));
      m.sent += 2;
      nextChat += l.chatMs;
    }
    if (now >= nextNewgame) {  // a decided game stands still: start another now and then
      for (auto& p : t.players) p->Send("NEWGAME");
      m.sent += 2;
      nextNewgame += 10000;
    }
    while (junkSent < now * l.junkPerSecond / 1000) {
      std::string junk(1 + random() % 200, '\0');
      for (char& c : junk) c = static_cast<char>(random());
      stranger.SendRaw(port, junk);
      ++junkSent;
    }
    if (now >= nextProbe) {
      nextProbe += 1000;
      probe.Drain(0);
      long long sentAt = NowMs();
      probe.Send(port, "PING");
      std::string bytes;
      if (probe.ReceiveRaw(&bytes, 900) && bytes == std::string("PONG\0", 5))
        m.probeMs.push_back(NowMs() - sentAt);
      else
        ++m.probesLost;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  m.sent += junkSent + static_cast<long long>(m.probeMs.size()) + m.probesLost;
  m.seconds = (NowMs() - start) / 1000.0;
  return m;
}

void Print(const char* title, const measured& m, long long pongs) {
  std::vector<long long> sorted = m.probeMs;
  std::sort(sorted.begin(), sorted.end());
  long long median = sorted.empty() ? -1 : sorted[sorted.size() / 2];
  long long worst = sorted.empty() ? -1 : sorted.back();
  printf("[soak] %s: %.1f s, %.0f datagrams/s sent by the test plus %.0f PONG/s; "
         "probe PING->PONG median %lld ms, worst %lld ms, %d of %zu probes unanswered\n",
         title, m.seconds, m.sent / m.seconds, pongs / m.seconds, median, worst, m.probesLost,
         m.probeMs.size() + static_cast<size_t>(m.probesLost));
}

long long Pings(table& t) {
  long long n = 0;
  for (client* c : Everyone(t)) n += c->pings;
  return n;
}

// Whether `c` gets no "PING" for `ms` (it was dropped). A PING the server
// sent just before the drop may still be on its way to the client's reader
// (under load its thread runs late): it is let in first, and not counted.
bool FallsSilent(client* c, int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int before = c->pings;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return c->pings == before;
}

TEST(Soak, TwelveClientsUnderLoadThenEachDroppedInTime) {
  load l{Setting("TESSARIN_SOAK_SECONDS", 60), Setting("TESSARIN_SOAK_COMMAND_MS", 100),
         Setting("TESSARIN_SOAK_CHAT_MS", 1000), Setting("TESSARIN_SOAK_JUNK_PER_SECOND", 20)};
  liveserver server;
  ASSERT_TRUE(server.Start(TESSARIND_PATH, kSettings));
  table t;
  ASSERT_TRUE(Seat(server.port, &t)) << "seating failed";
  std::vector<size_t> seated;
  for (client* c : Everyone(t)) seated.push_back(c->Count());

  long long pingsBefore = Pings(t);
  measured m = Play(server.port, t, l);
  Print("steady load", m, Pings(t) - pingsBefore);
  EXPECT_TRUE(server.Running());
  EXPECT_EQ(0, m.probesLost);

  // Let every piece in flight settle, then compare what everyone was told.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::vector<client*> all = Everyone(t);
  std::string board = all[0]->LastStartingWith("BLOCKMAP ");
  EXPECT_TRUE(GoodBlockmap(board)) << board;
  for (size_t k = 0; k < all.size(); ++k) {
    std::vector<std::string> texts = all[k]->Texts();
    for (size_t i = seated[k]; i < texts.size(); ++i) {
      EXPECT_NE("YOUAREALONE", texts[i]) << "client " << k;
      EXPECT_NE(0u, texts[i].rfind("CHAT Quit:", 0)) << "client " << k << ": " << texts[i];
    }
    EXPECT_EQ(board, all[k]->LastStartingWith("BLOCKMAP ")) << "client " << k;
    EXPECT_EQ(0, all[k]->malformed) << "client " << k;
    EXPECT_FALSE(FallsSilent(all[k], 300)) << "client " << k << " is no longer pinged";
  }
  // Chat went through: the last line of each player reached everyone.
  for (int p = 0; p < 2; ++p) {
    std::string nick = p == 0 ? "<alice> " : "<bob> ";
    EXPECT_NE("", all[11]->LastStartingWith("CHAT " + nick)) << nick;
  }

  // Silence, one by one: followers 0..8, then player 1, follower 9, player 0.
  const int kBound = kTimeout + Setting("TESSARIN_SOAK_SLACK_MS", 200);
  auto silence = [&](client* c, const std::vector<client*>& told, const std::string& text) {
    std::vector<size_t> marks;
    for (client* o : told) marks.push_back(o->Count());
    long long stopped = NowMs();
    c->answering = false;
    for (size_t i = 0; i < told.size(); ++i) {
      int found = told[i]->WaitForText(text, kBound + 1000, marks[i]);
      long long took = NowMs() - stopped;
      EXPECT_NE(-1, found) << "'" << text << "' never reached client " << i;
      EXPECT_LE(took, kBound) << "'" << text << "' came after " << took << " ms";
    }
    printf("[soak] '%s' reached %zu clients %lld ms after the silence began\n", text.c_str(),
           told.size(), NowMs() - stopped);
    EXPECT_TRUE(FallsSilent(c, 400)) << "the silent client is still pinged";
  };
  for (int j = 0; j < 9; ++j) {
    std::vector<client*> left = {t.players[0].get(), t.players[1].get()};
    for (int k = j + 1; k < 10; ++k) left.push_back(t.followers[k].get());
    silence(t.followers[j].get(), left, "CHAT Quit: " + FollowerNick(j));
  }
  silence(t.players[1].get(), {t.players[0].get(), t.followers[9].get()}, "YOUAREALONE");
  silence(t.followers[9].get(), {t.players[0].get()}, "CHAT Quit: " + FollowerNick(9));
  // The last player: nobody is left to tell, but its pings stop in time.
  t.players[0]->answering = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(kBound));
  EXPECT_TRUE(FallsSilent(t.players[0].get(), 400)) << "player 0 is still pinged";
  udpclient newcomer;
  newcomer.Send(server.port, "CONNECT carl");
  std::vector<std::string> welcome = newcomer.Drain(500);
  ASSERT_GE(welcome.size(), 2u);
  EXPECT_EQ(std::string("CONNECTIONACCEPTED\0", 19), welcome[0]) << "slot 0 was freed";
  EXPECT_EQ(std::string("YOUAREALONE\0", 12), welcome[1]);

  // A flood of junk: the players' answers must not queue behind it. The clock
  // is reported every tenth frame, so that the test sees the frames go on;
  // nobody shoots, so that no game is decided (a decided game stands still).
  table u;
  server.Stop();
  ASSERT_TRUE(server.Start(TESSARIND_PATH, kSettings + "timeupdaterate=9\n"));
  ASSERT_TRUE(Seat(server.port, &u));
  load over{Setting("TESSARIN_SOAK_OVERLOAD_SECONDS", 5), l.commandMs, l.chatMs,
            Setting("TESSARIN_SOAK_OVERLOAD_JUNK_PER_SECOND", 5000), 5};
  std::vector<client*> flooded = Everyone(u);
  std::vector<size_t> marks;
  for (client* c : flooded) marks.push_back(c->Count());
  pingsBefore = Pings(u);
  measured o = Play(server.port, u, over);
  Print("flood", o, Pings(u) - pingsBefore);
  std::vector<std::string> notices;
  int clockReports = 0;
  for (size_t k = 0; k < flooded.size(); ++k) {
    std::vector<std::string> texts = flooded[k]->Texts();
    for (size_t i = marks[k]; i < texts.size(); ++i) {
      const std::string& x = texts[i];
      if (x.rfind("CHAT Quit:", 0) == 0 || x == "YOUAREALONE" || x == "YOUARENONE") notices.push_back(x);
      if (k == 0 && x.rfind("TIMELEFT ", 0) == 0) ++clockReports;
    }
  }
  EXPECT_EQ(std::vector<std::string>{}, notices) << "a client was dropped during the flood";
  // Ten reports a second while frames keep their pace; half of that is the
  // bound, so that a busy test machine does not fail the test.
  EXPECT_GE(clockReports, static_cast<int>(o.seconds * 5)) << "frames stalled during the flood";
  printf("[soak] flood: %d clock reports in %.1f s\n", clockReports, o.seconds);
  // Once the load stops the server catches up and answers again.
  EXPECT_TRUE(AnswersPing(server.port, 10000, 500)) << "no PONG within 10 s after the overload";
  EXPECT_TRUE(server.Running());
}

}  // namespace
