// The one server object: every slot, the settings, the shared board and the
// game, the main loop that drives them, and every message the protocol sends.
//
// Its member definitions are spread over files by concern:
//   server.cpp              start-up, the main loop and its duties, the keyword
//                           table and the dispatch, the slots
//   server_connections.cpp  PING, the metaserver's LISTCHALLENGE, CONNECT and
//                           FOLLOW (one admission path), PONG, the ping cycle,
//                           time-outs
//   server_requests.cpp     CHAT, NEWGAME, WHOAMI and the six play commands
//   server_messages.cpp     the sending patterns, every state message, the
//                           metaserver announcement
//   server_frame.cpp        a new game, a player's pieces (the held one), the
//                           frame's steps, full rows, lightning, the winner
//   server_status.cpp       for operators: the status line and the supervisors,
//                           event lines, the summary of refusals
#pragma once

#include <SDL_net.h>

#include <csignal>
#include <initializer_list>
#include <memory>

#include "eventlog.h"
#include "follower.h"
#include "replylimit.h"
#include "servconf.h"
#include "splayer.h"
#include "supervisor.h"
#include "tetrablock.h"

const int kFollowers = 10;
const int kPlayers = 2;
const int kMetaserverPort = 8855;
const int kPacketCapacity = 65535;
const Uint32 kPingPeriod = 100;  // ms between two ping cycles
// A wait without a deadline: the library's wait takes milliseconds in 32 bits,
// so this is about 49 days, and any datagram ends it sooner.
const Uint32 kNoDeadline = 0xFFFFFFFFu;

// One received datagram on its way to its handler: its text, its length as
// it arrived (padding after the text included), and who sent it, looked up
// once by the dispatch.
struct request {
  const char* text;
  int length;  // bytes of the datagram; answers outside the strangers' bound never exceed it
  IPaddress from;
  int player;    // the sender's player slot, or -1
  int follower;  // the sender's follower slot, or -1
};

// Why a connection request was refused, each with its reply and its words in
// the operator's summary (the table in server_connections.cpp).
enum refusal_kind {
  kNoFollowers,
  kAlreadyIn,
  kTooFewPlayers,
  kFull,
  kNoNickname,
  kBadNickname,
  kIllegalNickname,
  kNicknameInUse,
  kRefusalKinds
};

// How a game was decided, for the operator's log.
enum class win_cause { timeUp, homeRows, farEnd };

const int kSupervisors = 2;
const int kStatusLength = 160;
const Uint32 kStatusPeriod = 1000;    // at most one status line a second
const Uint32 kSummaryPeriod = 60000;  // at most one refusal summary a minute


// Who may send a keyword; the dispatch drops anything else without a word.
// A follower counts only while the server takes followers at all.
enum class sender_rule {
  anyone,
  seated,           // a player or a follower
  seatedWhileTwo,   // a player or a follower, while both players are in
  player,
  playerWhileTwo,   // a player, while both players are in
  playerWhilePlay,  // a player, while both are in and the game is undecided
};

class server {
 public:
  // The game and its clients, in the order the rest of the code knows them:
  // the slots, the socket, the settings, the counters of the game in progress
  // (NewGame sets them all) and the shared board.
  follower followers[kFollowers];  // the ten follower slots
  IPaddress metaaddress;           // the metaserver, resolved at start-up
  UDPsocket sock = nullptr;        // the one socket, for every datagram in and out
  splayer players[kPlayers];       // the two player slots
  servconf Config;                 // the settings, read once at start-up
  int newblocktime = 0;   // frames until the next slot refill
  int gametime = 0;       // frames of game time left
  Uint32 pingtimetimer = 0;  // frames until the next "PINGTIME" report
  int timestep = 1;       // frames of game time the clock loses per frame
  Uint32 timeupdate = 0;  // frames until the next "TIMELEFT" report
  int winner = -1;        // -1 while the game runs, else the winning player
  int noshoot = 0;        // frames since either player last shot
  Sint8 blocks[kBoardRows][kBoardColumns];  // the shared board

  // The collision map of the current frame: 0 empty, 3 occupied when the
  // pieces started to travel, 1 or 2 settled in this frame by player 0 or 1.
  Sint8 cmap[kBoardRows][kBoardColumns];

  // The main loop's clocks. They belong to the loop alone; they are members
  // so that tests and the fuzz harness can read and set them.
  Uint32 lastping = 0;     // tick counter (ms): when the last ping cycle ran; ping times count from it
  int pingnumber = 0;      // ping-cycle counter: the number the last "PING" carried
  Uint32 metaupdate = 0;   // tick counter (ms): the moment after which the next announcement is due
  Uint32 nextupdate = 0;   // tick counter (ms): when the next frame is due
  int physframetime = 10;  // ms of tick time per frame

  // The main loop's socket plumbing: the receive buffer, the wait, and the
  // bound on what strangers get back.
  UDPpacket* packet = nullptr;
  char received[kPacketCapacity + 1];  // the text of the datagram being handled
  SDLNet_SocketSet socketSet = nullptr;  // the one socket, for waiting on it
  bool tookDatagram = false;  // the last pass handled a datagram: more may wait
  // How a pass waits for a datagram or a deadline: the networking library's
  // socket-set wait, or a recorder that tests put in its place.
  int (*waitForSockets)(SDLNet_SocketSet set, Uint32 timeoutMs) = &SDLNet_CheckSockets;
  bool metaresolved = false;   // the metaserver's name resolved at start-up
  replylimit strangerReplies;  // bounds the answers to senders that hold no slot

  // The operators' state: event lines, and the status and heartbeat that
  // supervisors (the service manager, a fleet's agent) receive.
  eventlog events;
  std::unique_ptr<supervisor> supervisors[kSupervisors];
  Uint32 statusCheckedAt = 0;  // tick counter (ms): the last look at the status
  char statusSent[kStatusLength] = {0};
  int refused[kRefusalKinds] = {0};  // refusals since the summary window opened
  Uint32 repliesHeld = 0;            // replies the rate limit held back since then
  bool summaryOpen = false;
  Uint32 summaryOpenedAt = 0;  // tick counter (ms): when the summary window opened
  win_cause cause = win_cause::timeUp;
  bool matchFilled = false;  // both player slots have been taken since start-up
  bool matchOver = false;    // ... and both were free again afterwards
  bool finished = false;     // a supervisor asked the process to end
  // A stop asked for by a signal (SIGTERM, SIGINT): its number, written by
  // the entry point's handler, which then wakes the loop with an empty
  // datagram to `ownPort` on loopback (the port, once the socket is open).
  volatile sig_atomic_t stopSignal = 0;
  volatile sig_atomic_t ownPort = 0;

  server();
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  // Loads the settings, opens the port and loops for ever.
  void serve(const char* filename);
  // Start-up after loading: opens the socket on Config.port; false on failure.
  bool OpenSocket();
  // The port the socket is bound to (the system's choice when Config.port is 0).
  int BoundPort() const;
  // Start-up after the socket: buffer, announcement, loop clocks, first game.
  void Begin();
  // After the loop: the event line of a stop, and the supervisors are told.
  void End();
  // One pass of the main loop.
  void Iterate();

  // Main loop duties.
  void WaitForWork();
  // Milliseconds until the earliest duty of the loop has work to do, 0 when
  // one is due now, kNoDeadline when nothing is due until a datagram comes.
  Uint32 MillisecondsToNextDuty() const;
  void PingWhenDue();
  // Sends the next "PING" to every client, then drops those that stopped
  // answering. Run by PingWhenDue; tests run it directly.
  void PingCycle();
  void AnnounceWhenDue();
  void SuperviseWhenDue();
  void SummarizeRefusalsWhenDue();
  bool ReceiveOne();  // handles at most one waiting datagram; true if one came
  void RunDueFrames();
  // Hands one received datagram (`length` bytes) to the command handlers.
  void Dispatch(const Uint8* data, int length, IPaddress from);

  // The keyword table (in server.cpp): the keywords in the order the loop
  // offers a datagram to them, who may send each, and its handler. The rule is
  // checked once, by the dispatch; a handler tests only what the message says.
  struct command {
    const char* keyword;
    sender_rule mayUse;
    void (server::*handle)(const request& r);
  };
  static const command kCommands[];
  static const int kCommandCount;

  // Slots.
  int FirstFreePlayerslot() const;
  int FirstFreeFollowerslot() const;
  int RecognizePlayer(IPaddress address) const;
  int RecognizeFollower(IPaddress address) const;
  int PlayersJoined() const;
  bool AnyoneSeated() const;  // a player or a follower holds a slot
  bool CheckNickname(const char* nick) const;
  // Takes a slot for the client at `address`: marks it taken, stores the
  // nickname, counts this moment as its last answer and binds its address to
  // the slot's channel. Sends nothing: the welcome is the caller's.
  void SeatPlayer(int p, const char* nick, IPaddress address);
  void SeatFollower(int j, const char* nick, IPaddress address);

  // Game state messages.
  void SendUpdatedBlockmap();
  void SendScores(int i);
  void SendLines(int i);
  void SendWin(int i);
  void SendTime(int i);
  void SendPing(int i);
  void SendEvent(int player, int event);
  void SendCanShoot(int i);
  void SendWantNewgame(int i);
  void SendUpdatedPlayersBlock(int player, int i);
  void DeletePlayersBlock(int player, int i);
  void SendUpdatedPlayersSlots(int i);
  void SendEverything();
  // The fields of the announcement, also those of the answer to a challenge.
  void WriteAnnouncementFields(char* out, size_t size) const;
  void ContactMetaserver();

  // The course of a game.
  void NewGame();
  static int Min2Frame(unsigned min);
  void Frame();
  bool RemoveFullRows();  // true when a row was full
  void CheckWinner();

  // Operators: the one-line status ("2 players (alice 1200, bob 300), 3
  // followers, 1:42 left"), and the supervisors found in the environment.
  void FormatStatus(char* out, size_t size) const;
  void StartSupervision();
  bool StatusMayChange() const;

  // The held piece of player p, or null (also when `controlling` names an
  // entry that an opponent's piece has emptied).
  tetrablock* HeldPiece(int p) const;

 private:
  // Dispatch: who sent a datagram, and whether the keyword's rule lets them.
  request Identify(const char* text, int length, IPaddress from) const;
  bool MaySend(sender_rule rule, const request& r) const;

  // Sending patterns: every message goes through one of these.
  void SendToChannel(int channel, const char* text);
  void SendToPlayer(int p, const char* text);
  void SendToFollower(int j, const char* text);
  // Each taken follower slot in turn receives all of `texts`, in order.
  void SendToFollowers(std::initializer_list<const char*> texts);
  void SendToFollowers(const char* text) { SendToFollowers({text}); }
  void SendWithWatchers(int p, const char* text);        // player p; followers when p is 0
  void SendPair(int p, const char* own, const char* enemy);  // own to p, enemy to 1 - p
  // "YOUR<fact>" to player p, "ENEMY<fact>" to the opponent, followers as player 0.
  void SendYourAndEnemy(int p, const char* fact);
  void RawSendAll(const char* text);
  void ForBoth(void (server::*send)(int p));  // player 0's message, then player 1's
  // A reply to the sender of `r`; limited when the sender holds no slot.
  void Reply(const request& r, const char* text);
  // The own ("YOUR…") and enemy ("ENEMY…") forms of one fact.
  static void FormatSides(const char* fact, char* own, char* enemy, size_t size);
  static void FormatDeleted(char* fact, size_t size, int entry);
  void SendNicknames();

  // Command handlers, one per keyword (the table in server.cpp).
  void HandlePing(const request& r);
  void HandleListChallenge(const request& r);
  void HandleConnect(const request& r);
  void HandleFollow(const request& r);
  void HandlePong(const request& r);
  void HandleChat(const request& r);
  void HandleNewgame(const request& r);
  void HandleWhoami(const request& r);
  void HandleSelectionLeft(const request& r);
  void HandleSelectionRight(const request& r);
  void HandleLeft(const request& r);
  void HandleRight(const request& r);
  void HandleRotate(const request& r);
  void HandleShoot(const request& r);

  // Admission of players and followers.
  int RefusalFor(const request& r, bool asFollower, const char* nick, int* slot) const;
  void CountRefusal(int kind);
  static const char* RefusalSummary(int kind);
  void OpenSummary();
  void LogResult();
  static const char* AddressText(const IPaddress& address, char* out, size_t size);
  void Admit(const request& r, bool asFollower);
  void WelcomePlayer(int p);
  void WelcomeFollower(int j);
  bool NicknameInUse(const char* nick) const;
  bool TimedOut(Uint32 lastAnswer, Uint32 now) const;
  void DropPlayer(int i);
  void DropFollower(int j);
  void ResolveMetaserver();

  // Play commands.
  void Select(int p, int direction);
  void Slide(int p, int direction);
  void PushInsideWalls(tetrablock* piece);

  // A player's pieces (beside the frame, which refills and holds them too).
  int LowestEmptyEntry(int p) const;
  void MakeHeldPiece(int p, int entry, int type, int x, int y, int angle);

  // Frame steps.
  void ResolveNewGameRequests();
  void RunGameClock();
  void ReportTimeLeft();
  void ReportPingTimes();
  void CountDownMoveAllowance();
  void CountDownShotWait();
  void RefillSlotsWhenDue();
  void BuildCollisionMap();
  void MovePieces();
  void RefillOneSlot(int p);
  void SettleAgainstBoard(int p, int entry);
  int FindMeeting(int p, const tetrablock* piece, int row) const;
  void SettleMeeting(int p, int entry, int k);
  void CloseUpRow(int row, int direction);
  void ScoreRows(const int credited[kPlayers]);
  void Lightning(int diff);
  void DeclareWinner(int p, win_cause why);
};
