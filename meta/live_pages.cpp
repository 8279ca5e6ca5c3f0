/*
 * Serves the pages that watch and play a match in a browser. LivePage checks the method and the
 * address in the path, then sends one of two bodies that Page joins from constant pieces. The
 * address does not go into the HTML: the script takes it from its own location and opens a
 * WebSocket under the same path. Each message is merged into one picture object, after which
 * update sets the status line and draw repaints the board and panels.
 */
#include "live_pages.h"

#include "registry.h"

namespace meta {

namespace {

// The scripts spell out these two paths again, in the regular expression that sets `where` and in
// the calls of connect, and have to change together with them.
const char kWatch[] = "/watch/";
const char kPlay[] = "/play/";

// Leaves the body open; Page closes it. The scripts depend on class names styled here: drawPanels
// writes p0 and p1, whose plain and hatched squares go with the framed and striped pieces on the
// board, and the play page shows #rules by toggling `open`.
const char kHead[] = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tessarin</title>
<style>
body { font-family: sans-serif; background: #15171c; color: #e8e8e8; margin: 1em; }
a { color: #8cc8ff; }
#game { display: flex; gap: 1.5em; align-items: flex-start; flex-wrap: wrap; }
canvas#board { background: #000; border: 1px solid #555; }
.panel { min-width: 15em; }
.player { border: 1px solid #444; padding: 0.5em; margin-bottom: 0.8em; }
.player .nick { font-weight: bold; font-size: 1.1em; }
.player.p0 .nick::before { content: "\25A0  "; color: #fff; }
.player.p1 .nick::before { content: "\25A8  "; color: #fff; }
#status { min-height: 1.4em; color: #ffd27f; }
#result { min-height: 1.4em; font-weight: bold; color: #9fe89f; }
#chat { list-style: none; padding: 0; margin: 0; max-width: 26em; font-size: 0.9em; }
#chat li { overflow-wrap: anywhere; }
.help { color: #aaa; font-size: 0.85em; }
#rules { display: none; position: fixed; left: 10%; top: 10%; right: 10%; background: #222a; backdrop-filter: blur(4px);
         border: 1px solid #888; padding: 1em; background-color: #202329; }
#rules.open { display: block; }
form { margin: 0.5em 0; }
</style>
</head>
<body>
<p><a href="/">All servers</a></p>
<h1 id="title">Tessarin</h1>
<p id="status">Loading…</p>
)HTML";

// The canvas sizes are tied to numbers in the script: 14 columns and 28 rows of 20 pixels make 280
// by 560, and five slots of 42 pixels make 210. drawBoard counts its repaints in data-drawn by
// reading the old value back, so that has to start as a number. The top and bottom panels belong
// to no fixed player: drawPanels picks the player for each from `flipped`.
const char kBody[] = R"HTML(<div id="game">
<canvas id="board" width="280" height="560" data-board="" data-seq="0" data-drawn="0"></canvas>
<div class="panel">
  <div class="player" id="top"><div class="nick"></div><canvas class="slots" width="210" height="42"></canvas><div class="facts"></div></div>
  <p id="clock">Time left: --:--</p>
  <p id="result"></p>
  <div class="player" id="bottom"><div class="nick"></div><canvas class="slots" width="210" height="42"></canvas><div class="facts"></div></div>
  <button id="flip" type="button">Flip the board</button>
  <h2>Chat</h2>
  <ul id="chat"></ul>
</div>
</div>
)HTML";

// Draws a picture from the stream. Texts from the server (nicknames, chat,
// refusals) only ever go through textContent or fillText.
const char kScript[] = R"JS(<script>
"use strict";
const COLOURS = ["#000", "#d24040", "#e08a2a", "#e0d030", "#40b040", "#30b0d0", "#4060e0", "#a050d0"];
const ROWS = 28, COLUMNS = 14, CELL = 20;
const picture = { seq: 0 };
let flipped = false;
let clockAt = 0;
const where = decodeURIComponent(location.pathname.replace(/^\/(watch|play)\//, ""));
const board = document.getElementById("board");
const context = board.getContext("2d");

function merge(message) {
  if (message.full) for (const key of Object.keys(picture)) delete picture[key];
  Object.assign(picture, message);
  if (message.clock) clockAt = performance.now();
}
function screenRow(row) { return flipped ? ROWS - 1 - row : row; }
function nickOf(index) {
  const p = picture.players && picture.players[index];
  return p && p.nick ? p.nick : "player " + index;
}
function cellRect(column, row) { return [column * CELL, screenRow(row) * CELL, CELL, CELL]; }
function drawPiece(piece, owner) {
  for (const [column, row] of piece.cells) {
    if (row < 0 || row >= ROWS || column < 0 || column >= COLUMNS) continue;
    const [x, y, w, h] = cellRect(column, row);
    context.fillStyle = COLOURS[piece.type] || "#fff";
    context.fillRect(x + 1, y + 1, w - 2, h - 2);
    if (owner === 1) {
      // Player 1's pieces: striped.
      context.strokeStyle = "rgba(0,0,0,0.55)";
      context.lineWidth = 3;
      context.beginPath();
      context.moveTo(x + 2, y + h - 2); context.lineTo(x + w - 2, y + 2);
      context.stroke();
    } else {
      // Player 0's pieces: a bright frame.
      context.strokeStyle = "#fff";
      context.lineWidth = 2;
      context.strokeRect(x + 2, y + 2, w - 4, h - 4);
    }
    if (piece.held) {
      context.fillStyle = "#fff";
      context.fillRect(x + w / 2 - 2, y + h / 2 - 2, 4, 4);
    }
  }
}
function drawBoard() {
  context.fillStyle = "#000";
  context.fillRect(0, 0, board.width, board.height);
  // The home rows at both ends, and the rows a piece must reach to win.
  context.fillStyle = "#1c2233";
  for (const row of [0, 1, 2, 3, 24, 25, 26, 27]) context.fillRect(0, screenRow(row) * CELL, COLUMNS * CELL, CELL);
  const cells = picture.board || "";
  for (let i = 0; i < cells.length && i < ROWS * COLUMNS; ++i) {
    const value = cells.charCodeAt(i) - 48;
    if (value <= 0 || value > 7) continue;
    const [x, y, w, h] = cellRect(i % COLUMNS, Math.floor(i / COLUMNS));
    context.fillStyle = COLOURS[value];
    context.globalAlpha = 0.6;
    context.fillRect(x, y, w - 1, h - 1);
    context.globalAlpha = 1;
  }
  context.strokeStyle = "#555";
  context.lineWidth = 1;
  for (const row of [4, 24]) {
    const y = (flipped ? ROWS - row : row) * CELL + 0.5;
    context.setLineDash([4, 4]);
    context.beginPath(); context.moveTo(0, y); context.lineTo(COLUMNS * CELL, y); context.stroke();
    context.setLineDash([]);
  }
  (picture.players || []).forEach((player, index) => player.pieces.forEach(piece => drawPiece(piece, index)));
  board.dataset.board = cells;
  board.dataset.seq = String(picture.seq);
  board.dataset.drawn = String(Number(board.dataset.drawn) + 1);
}
function drawSlots(canvas, player, index) {
  const slots = canvas.getContext("2d");
  slots.fillStyle = "#000";
  slots.fillRect(0, 0, canvas.width, canvas.height);
  if (!player) return;
  for (let s = 0; s < 5; ++s) {
    const left = s * 42;
    if (s === player.selection) { slots.strokeStyle = "#fff"; slots.lineWidth = 2; slots.strokeRect(left + 1, 1, 40, 40); }
    for (const [column, row] of player.slotCells[s] || []) {
      slots.fillStyle = COLOURS[player.slots[s]] || "#fff";
      slots.fillRect(left + 5 + column * 8, 5 + row * 8, 7, 7);
    }
  }
}
function clockText() {
  const clock = picture.clock;
  if (!clock || !clock.known) return "--:--";
  let left = clock.left;
  const game = picture.game || {};
  if (game.winner === null && game.presence === "playing") left -= Math.floor((performance.now() - clockAt) / 10) * clock.step;
  const seconds = Math.max(0, Math.ceil(left / 100));
  return Math.floor(seconds / 60) + ":" + String(seconds % 60).padStart(2, "0");
}
function resultText() {
  const game = picture.game || {};
  if (game.winner === null || game.winner === undefined) return "";
  const winner = nickOf(game.winner), loser = nickOf(1 - game.winner);
  const scores = picture.players ? picture.players[0].score + " : " + picture.players[1].score : "";
  switch (game.reason) {
    case "home": return winner + " won: a cell settled in " + loser + "'s home rows.";
    case "far": return winner + " won: a piece of " + winner + " reached " + loser + "'s end.";
    case "time": return winner + " won: time is up, " + scores + ".";
    default: return winner + " won.";
  }
}
function facts(element, player) {
  if (!player) { element.textContent = ""; return; }
  const lines = [
    "score " + player.score + ", lines " + player.lines,
    "ping " + (player.ping >= 9999 ? "--" : player.ping + " ms"),
    player.canShoot ? "may shoot" : "reloading",
  ];
  if (player.wantsNewGame) lines.push("wants a new game");
  element.textContent = lines.join(" · ");
}
function drawPanels() {
  const bottomIndex = flipped ? 1 : 0;
  const places = [[document.getElementById("bottom"), bottomIndex], [document.getElementById("top"), 1 - bottomIndex]];
  for (const [element, index] of places) {
    const player = picture.players ? picture.players[index] : null;
    element.className = "player p" + index;
    element.querySelector(".nick").textContent = nickOf(index) + (picture.status && picture.status.seat === index ? " (you)" : "");
    drawSlots(element.querySelector(".slots"), player, index);
    facts(element.querySelector(".facts"), player);
  }
  document.getElementById("clock").textContent = "Time left: " + clockText();
  document.getElementById("result").textContent = resultText();
  const chat = document.getElementById("chat");
  const lines = (picture.chat || []).map(text => { const li = document.createElement("li"); li.textContent = text; return li; });
  chat.replaceChildren(...lines);
}
function draw() { drawBoard(); drawPanels(); }
setInterval(() => { document.getElementById("clock").textContent = "Time left: " + clockText(); }, 250);
document.getElementById("flip").addEventListener("click", () => { flipped = !flipped; draw(); });
function connect(path, onOpen) {
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  const socket = new WebSocket(scheme + location.host + path);
  socket.onopen = () => onOpen && onOpen(socket);
  socket.onmessage = event => { merge(JSON.parse(event.data)); update(); draw(); };
  socket.onclose = () => {
    const status = picture.status || {};
    if (status.state !== "refused") say("The connection to this site was closed; reload the page to try again.");
  };
  return socket;
}
function say(text) { document.getElementById("status").textContent = text; }
</script>
)JS";

// Connects as soon as it loads and draws an empty board until the first message. The connection's
// status goes before the game's presence, since merge keeps an earlier game in the picture when
// only the status changes. The keys of PLAIN have to match the server's refusals letter for
// letter; a text without an entry is shown as it came, which also serves the hub's own refusals.
const char kWatchScript[] = R"JS(<script>
"use strict";
document.getElementById("title").textContent = "Watching " + where;
document.title = "Watching " + where + " - Tessarin";
const PLAIN = {
  "Not enough players to follow!": "This match has fewer than two players; watching starts when both are there.",
  "No followers!": "This server does not allow spectators.",
  "We're full": "This server has no room for another spectator.",
};
function update() {
  const status = picture.status || {};
  const game = picture.game || {};
  let text = "";
  if (status.state === "connecting") text = "Asking the server to let us watch…";
  else if (status.state === "noanswer") text = "No answer from the server.";
  else if (status.state === "unlisted") text = "This server is no longer listed.";
  else if (status.state === "refused") text = "Cannot watch: " + (PLAIN[status.text] || status.text);
  else if (game.presence === "alone") text = "A player has left; waiting for another.";
  else if (game.presence === "nobody") text = "Both players have left.";
  say(text);
}
connect("/watch/" + where);
draw();
</script>
)JS";

// The join form is hidden while the status is playing and comes back in other states, so another
// nickname can be sent after a refusal. The key line repeats the KEYS table of kPlayScript in
// words and has to follow it. While an input has the focus the key handler returns at once, so
// typing n in the chat asks for no new game.
const char kPlayBody[] = R"HTML(<form id="join"><label>Your nickname: <input id="nick" maxlength="19" autocomplete="nickname" required></label>
<button type="submit">Take a seat</button></form>
<form id="talk"><label>Chat: <input id="line" maxlength="479" autocomplete="off"></label> <button type="submit">Send</button></form>
<p class="help">Keys: ← → move · ↑ rotate · Space shoot · A/D (Z/X) choose a slot · N new game · T chat · ? rules</p>
<div id="rules"><h2>Rules</h2>
<p>Both players share one board. Your end is at the bottom; you hold a piece there, move it with ← →, turn it with ↑ and shoot it with Space. It travels across the board and settles when it runs into settled cells; meeting a piece of your opponent, both settle.</p>
<p>A full row is removed and credited to whoever put more of its cells there; points go by the number of rows credited at once.</p>
<p>A game ends when a settled cell lies in a player's home rows (the shaded rows at each end: that player loses), when a piece comes close to its opponent's end (its owner wins; the dashed lines mark how close), or when the clock runs out: more points win, equal points add two minutes. Nobody shooting makes the clock run much faster.</p>
<p>N asks for a new game; it starts when both ask within five seconds. Press ? or Esc to close.</p></div>
)HTML";

// Opens no connection until a nickname is submitted. The first join is sent from the onOpen
// callback because send drops messages until `opened` is set. The first seat number of 0 or more
// turns the board once: seat 1 sets `flipped`, which puts that player's end at the bottom, and
// `seatKnown` then keeps later messages from undoing a click on the flip button. Single-character
// keys are lowered before the lookup, so A and a both give SELECTIONLEFT, while names such as
// ArrowLeft keep their capitals to match the table.
const char kPlayScript[] = R"JS(<script>
"use strict";
document.getElementById("title").textContent = "Playing on " + where;
document.title = "Playing on " + where + " - Tessarin";
let socket = null, opened = false, pendingNick = "";
let seatKnown = false;
function update() {
  const status = picture.status || {};
  const game = picture.game || {};
  let text = "";
  if (!status.state || status.state === "nickname") text = status.text ? status.text : "Choose a nickname to take a seat.";
  else if (status.state === "connecting") text = "Asking the server for a seat…";
  else if (status.state === "noanswer") text = "no answer from the server";
  else if (status.state === "unlisted") text = "This server is no longer listed.";
  else if (status.state === "refused") text = "The server said: " + status.text;
  else if (game.presence === "alone") text = "Waiting for an opponent.";
  say(text);
  document.getElementById("join").style.display = status.state === "playing" ? "none" : "";
  if (!seatKnown && status.seat >= 0) { seatKnown = true; flipped = status.seat === 1; }
}
function send(message) { if (socket && opened) socket.send(JSON.stringify(message)); }
document.getElementById("join").addEventListener("submit", event => {
  event.preventDefault();
  pendingNick = document.getElementById("nick").value;
  if (!socket) socket = connect("/play/" + where, () => { opened = true; send({ join: pendingNick }); });
  else send({ join: pendingNick });
});
document.getElementById("talk").addEventListener("submit", event => {
  event.preventDefault();
  const line = document.getElementById("line");
  if (line.value) send({ chat: line.value });
  line.value = "";
  line.blur();
});
const KEYS = { ArrowLeft: "LEFT", ArrowRight: "RIGHT", ArrowUp: "ROTATE", " ": "SHOOT",
               a: "SELECTIONLEFT", z: "SELECTIONLEFT", d: "SELECTIONRIGHT", x: "SELECTIONRIGHT", n: "NEWGAME" };
document.addEventListener("keydown", event => {
  const target = event.target;
  if (target && target.tagName === "INPUT") return;
  const rules = document.getElementById("rules");
  if (event.key === "?" || event.key === "F1" || (event.key === "Escape" && rules.classList.contains("open"))) {
    rules.classList.toggle("open");
    event.preventDefault();
    return;
  }
  if (event.key === "t" || event.key === "Enter") { document.getElementById("line").focus(); event.preventDefault(); return; }
  const command = KEYS[event.key.length === 1 ? event.key.toLowerCase() : event.key];
  if (!command) return;
  event.preventDefault();
  send({ cmd: command });
});
draw();
update();
</script>
)JS";

// The order of the pieces matters. The scripts look up elements by id while loading, so the markup
// goes first; the page's own script uses connect, draw and `where` from the shared one, so it goes
// last.
std::string Page(bool play) {
  std::string page = kHead;
  if (play) page += kPlayBody;
  page += kBody;
  // Both scripts share one global scope, so the page's own must not declare `board` or `picture`
  // again. A message that is not full replaces whole top-level keys, so a changed player has to
  // come with the complete players array. During play the clock runs on between messages: 6000
  // left with step 1, seen 2500 ms after it came, gives 6000 - 250 = 5750, shown as 0:58.
  page += kScript;
  page += play ? kPlayScript : kWatchScript;
  page += "</body>\n</html>\n";
  return page;
}

}  // namespace

bool WellFormedWhere(const std::string& where) {
  size_t colon = where.rfind(':');
  // npos is ruled out first, as the later sums need a real colon. Five characters at most keep the
  // port within 99999, so stoi cannot overflow.
  if (colon == std::string::npos || colon == 0 || where.size() - colon - 1 > 5 || colon + 1 == where.size())
    return false;
  uint32_t ip = 0;
  if (!ParseAddress(where.substr(0, colon), &ip) || AddressText(ip) != where.substr(0, colon)) return false;
  const std::string port = where.substr(colon + 1);
  // stoi would skip leading spaces, take a sign and stop at the first letter, and it throws when
  // it finds no digit, so only digits may reach it.
  for (char c : port)
    if (c < '0' || c > '9') return false;
  int number = std::stoi(port);
  // Five digits still allow 65536 to 99999, which the range turns away along with 0.
  return number >= 1 && number <= 65535 && std::to_string(number) == port;
}

bool IsLivePagePath(const std::string& path) {
  // sizeof counts the closing NUL, hence the - 1: 7 characters for /watch/. A shorter path simply
  // compares unequal, and a bare /watch/ passes here but gets a 404 from LivePage.
  return path.compare(0, sizeof kWatch - 1, kWatch) == 0 || path.compare(0, sizeof kPlay - 1, kPlay) == 0;
}

site_reply LivePage(const std::string& method, const std::string& path) {
  if (method != "GET" && method != "HEAD") {
    site_reply r = site::Plain(405, "Only GET and HEAD");
    r.headers.push_back({"Allow", "GET, HEAD"});
    return r;
  }
  bool play = path.compare(0, sizeof kPlay - 1, kPlay) == 0;
  // A path not under /play/ is taken as /watch/, so IsLivePagePath has to hold before the call:
  // substr throws when the path is shorter than the prefix.
  std::string where = path.substr(play ? sizeof kPlay - 1 : sizeof kWatch - 1);
  // Checks the spelling only. An address that is not on the list still gets its page, and the hub
  // then turns the connection down with a message the page can show.
  if (!WellFormedWhere(where)) return site::Plain(404, "Not found: a server is written as its IPv4 address and port");
  // Built at the first well-formed request and kept until the program ends; function statics are
  // initialised once even when threads arrive together. Later requests reuse the same strings, so
  // they are const.
  static const auto watchPage = std::make_shared<const std::string>(Page(false));
  static const auto playPage = std::make_shared<const std::string>(Page(true));
  site_reply r;
  r.contentType = "text/html; charset=utf-8";
  r.body = play ? playPage : watchPage;
  r.headers.push_back({"Cache-Control", "no-store"});
  // Script and style stand inline in the page, which is what unsafe-inline permits, and
  // connect-src covers the WebSocket to this same host. An image or a font added later stays
  // blocked until its directive is added.
  r.headers.push_back({"Content-Security-Policy",
                       "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                       "connect-src 'self'"});
  return r;
}

}  // namespace meta
