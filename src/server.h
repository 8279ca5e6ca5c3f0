// The one server object: every slot, the settings, the shared board and the
// game, the main loop that drives them, and every message the protocol sends.
#pragma once

#include <SDL_net.h>

#include "follower.h"
#include "servconf.h"
#include "splayer.h"
#include "tetrablock.h"

const int kFollowers = 10;
const int kPlayers = 2;
const int kMetaserverPort = 8855;
const int kPacketCapacity = 65535;
// A wait without a deadline: the library's wait takes milliseconds in 32 bits,
// so this is about 49 days, and any datagram ends it sooner.
const Uint32 kNoDeadline = 0xFFFFFFFFu;

class server {
 public:
  follower followers[kFollowers];
  IPaddress metaaddress;
  UDPsocket sock = nullptr;
  splayer players[kPlayers];
  servconf Config;
  int newblocktime = 0;   // frames until the next slot refill
  int gametime = 0;       // frames of game time left
  Uint32 pingtimetimer = 0;
  int timestep = 1;       // frames of game time the clock loses per frame
  Uint32 timeupdate = 0;
  int winner = -1;        // -1 while the game runs, else the winning player
  int noshoot = 0;        // frames since either player last shot
  Sint8 blocks[kBoardRows][kBoardColumns];  // the shared board

  // The collision map of the current frame: 0 empty, 3 occupied when the
  // pieces started to travel, 1 or 2 settled in this frame by player 0 or 1.
  Sint8 cmap[kBoardRows][kBoardColumns];

  // The main loop's own clock and buffers.
  Uint32 lastping = 0;    // when the last ping cycle ran
  int pingnumber = 0;     // number carried by the last "PING"
  Uint32 metaupdate = 0;  // when the next periodic announcement is due
  Uint32 nextupdate = 0;  // when the next frame is due
  int physframetime = 10; // ms per frame
  UDPpacket* packet = nullptr;
  bool metaresolved = false;  // the metaserver's name resolved at start-up
  SDLNet_SocketSet socketSet = nullptr;  // the one socket, for waiting on it
  bool tookDatagram = false;  // the last pass handled a datagram: more may wait

  // How a pass waits for a datagram or a deadline: the networking library's
  // socket-set wait, or a recorder that tests put in its place.
  int (*waitForSockets)(SDLNet_SocketSet set, Uint32 timeoutMs) = &SDLNet_CheckSockets;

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
  // One pass of the main loop.
  void Iterate();

  // Main loop duties.
  void WaitForWork();
  // Milliseconds until the earliest duty of the loop has work to do, 0 when
  // one is due now, kNoDeadline when nothing is due until a datagram comes.
  Uint32 MillisecondsToNextDuty() const;
  void PingCycle();
  void AnnounceWhenDue();
  bool ReceiveOne();  // handles at most one waiting datagram; true if one came
  void RunDueFrames();
  // Hands one received datagram (`length` bytes) to the command handlers.
  void Dispatch(const Uint8* data, int length, IPaddress from);

  // Slots.
  int FirstFreePlayerslot() const;
  int FirstFreeFollowerslot() const;
  int RecognizePlayer(IPaddress address) const;
  int RecognizeFollower(IPaddress address) const;
  int PlayersJoined() const;
  bool AnyoneSeated() const;  // a player or a follower holds a slot
  bool CheckNickname(const char* nick) const;

  // Sending patterns: every message goes through one of these.
  void SendToPlayer(int p, const char* text);
  void SendToFollowers(const char* text);
  void SendWithWatchers(int p, const char* text);        // player p; followers when p is 0
  void SendPair(int p, const char* own, const char* enemy);  // own to p, enemy to 1 - p
  void RawSendAll(const char* text);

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
  void ContactMetaserver();

  // The course of a game.
  void NewGame();
  static int Min2Frame(unsigned min);
  void Frame();

  // The held piece of player p, or null (also when `controlling` names an
  // entry that an opponent's piece has emptied).
  tetrablock* HeldPiece(int p) const;

  // Command handlers, one per keyword.
  void HandlePing(const char* text, IPaddress from);
  void HandleConnect(const char* text, IPaddress from);
  void HandleFollow(const char* text, IPaddress from);
  void HandlePong(const char* text, IPaddress from);
  void HandleChat(const char* text, IPaddress from);
  void HandleNewgame(const char* text, IPaddress from);
  void HandleWhoami(const char* text, IPaddress from);
  void HandleSelectionLeft(const char* text, IPaddress from);
  void HandleSelectionRight(const char* text, IPaddress from);
  void HandleLeft(const char* text, IPaddress from);
  void HandleRight(const char* text, IPaddress from);
  void HandleRotate(const char* text, IPaddress from);
  void HandleShoot(const char* text, IPaddress from);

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
  bool RemoveFullRows();  // true when a row was full
  void CheckWinner();

 private:
  char received[kPacketCapacity + 1];  // the text of the datagram being handled

  int PlayerWhoMayPlay(IPaddress from) const;
  void Select(int p, int direction);
  void Slide(int p, int direction);
  void PushInsideWalls(tetrablock* piece);
  int LowestEmptyEntry(int p) const;
  void MakeHeldPiece(int p, int entry, int type, int x, int y, int angle);
  bool NicknameInUse(const char* nick) const;
  void RefillOneSlot(int p);
  void SettleAgainstBoard(int p, int entry);
  int FindMeeting(int p, const tetrablock* piece, int row) const;
  void SettleMeeting(int p, int entry, int k);
  void CloseUpRow(int row, int direction);
  void Lightning(int diff);
  void DropPlayer(int i);
  void DropFollower(int j);
  void ResolveMetaserver();
  void DeclareWinner(int p);
};
