// What the watch and play pages share: the picture of the game the
// metaserver streams (the whole picture on arrival, then only the sections
// that changed), and drawing it. Texts from the server (nicknames, chat,
// refusals) only ever go through textContent or fillText.
//
// The pure part, from here to the page's state, is also loaded by the unit
// tests under Node (tests/pages), so it touches no document.
"use strict";

const COLOURS = ["#000", "#d24040", "#e08a2a", "#e0d030", "#40b040", "#30b0d0", "#4060e0", "#a050d0"];
const ROWS = 28, COLUMNS = 14, CELL = 20;
// The four home rows at each end: a cell settled there loses the game.
const HOME_ROWS = [0, 1, 2, 3, 24, 25, 26, 27];
// How far a piece must travel to win: row 4 for player 0's, row 24 for player 1's.
const GOAL_ROWS = [4, 24];

// Row 0 is player 0's end, drawn at the top unless the board is flipped.
function screenRow(row, flipped) { return flipped ? ROWS - 1 - row : row; }
// A board cell's rectangle on the canvas: [x, y, width, height].
function cellRect(column, row, flipped) { return [column * CELL, screenRow(row, flipped) * CELL, CELL, CELL]; }
// The canvas y of the line above board row `row` (below it when flipped),
// on the pixel's middle so that a one-pixel line is sharp.
function lineY(row, flipped) { return (flipped ? ROWS - row : row) * CELL + 0.5; }

// A state message into the picture: a full one replaces it, changes replace
// only the sections they carry.
function mergeMessage(picture, message) {
  if (message.full) for (const key of Object.keys(picture)) delete picture[key];
  Object.assign(picture, message);
  return picture;
}

// Others' text (chat, nicknames) as shown: the server relays chat byte for
// byte, and a control byte would hide or mangle the text around it, so each
// reads as an escape, "\x1b", as the terminal tools show it too.
function visibleText(text) {
  return String(text).replace(/[\x00-\x1f\x7f]/g, c => "\\x" + c.charCodeAt(0).toString(16).padStart(2, "0"));
}

function nickOf(picture, index) {
  const p = picture.players && picture.players[index];
  return p && p.nick ? visibleText(p.nick) : "player " + index;
}

// The chat's lines as the page shows them, oldest first.
function chatTexts(picture) { return (picture.chat || []).map(visibleText); }

// "m:ss" left, `elapsedMs` after the clock section arrived: while a game
// runs the clock goes on by itself, a step per 10 ms frame.
function clockText(picture, elapsedMs) {
  const clock = picture.clock;
  if (!clock || !clock.known) return "--:--";
  let left = clock.left;
  const game = picture.game || {};
  if (game.winner === null && game.presence === "playing") left -= Math.floor(elapsedMs / 10) * clock.step;
  const seconds = Math.max(0, Math.ceil(left / 100));
  return Math.floor(seconds / 60) + ":" + String(seconds % 60).padStart(2, "0");
}

// Who won and how, read from the last picture (the game only says who), in
// the words of someone watching: "alice won: a cell settled in bob's home rows."
function resultText(picture) {
  const game = picture.game || {};
  if (game.winner === null || game.winner === undefined) return "";
  const winner = nickOf(picture, game.winner), loser = nickOf(picture, 1 - game.winner);
  const scores = picture.players ? picture.players[0].score + " : " + picture.players[1].score : "";
  switch (game.reason) {
    case "home": return winner + " won: a cell settled in " + loser + "'s home rows.";
    case "far": return winner + " won: a piece of " + winner + " reached " + loser + "'s end.";
    case "time": return winner + " won: time is up, " + scores + ".";
    default: return winner + " won.";
  }
}

// The finished game a picture shows: its "last" section keeps the winner,
// the cause, both scores and both nicknames even once the next game has
// begun; without it, the game and players sections of a decided game.
// Null when no game has ended.
function finishedGame(picture) {
  const last = picture.last;
  if (last && Number.isInteger(last.winner)) {
    return { winner: last.winner, reason: last.reason, scores: last.scores || [0, 0], nicks: last.nicks || ["", ""] };
  }
  const game = picture.game || {};
  if (!Number.isInteger(game.winner)) return null;
  const players = picture.players || [];
  return { winner: game.winner, reason: game.reason, scores: [0, 1].map(i => (players[i] || {}).score || 0),
           nicks: [0, 1].map(i => (players[i] || {}).nick || "") };
}

function finishedNick(result, index) { return result.nicks[index] ? visibleText(result.nicks[index]) : "player " + index; }

// A finished game in words, from the seat `seat` (0 or 1: "You lost: a cell
// settled in your home rows.") or as a spectator sees it (seat -1), as the
// terminal tools word it. Scores read the speaker's first.
function resultWords(result, seat) {
  if (!result) return "";
  const mine = seat === 0 || seat === 1;
  const won = result.winner === seat, loser = 1 - result.winner;
  const first = mine ? seat : result.winner;
  const score = result.scores[first] + " : " + result.scores[1 - first];
  const winnerName = finishedNick(result, result.winner), loserName = finishedNick(result, loser);
  const headline = mine ? (won ? "You won" : "You lost") : winnerName + " won";
  switch (result.reason) {
    case "home":
      return headline + ": a cell settled in " + (mine ? (won ? "their" : "your") : loserName + "'s") + " home rows.";
    case "far":
      if (!mine) return headline + ": " + winnerName + "'s piece reached " + loserName + "'s end.";
      return headline + ": " + (won ? "your piece reached their end." : "their piece reached your end.");
    case "time": return headline + ": time is up, " + score + ".";
    default: return headline + ", " + score + ".";
  }
}

// One entry of the "last games" strip: "alice won 3 : 1, time is up", from
// the player's side on the play page ("You lost 0 : 100, ...").
function stripText(result, seat) {
  const mine = seat === 0 || seat === 1;
  const first = mine ? seat : result.winner;
  const score = result.scores[first] + " : " + result.scores[1 - first];
  const headline = mine ? (result.winner === seat ? "You won " : "You lost ") : finishedNick(result, result.winner) + " won ";
  const loserName = finishedNick(result, 1 - result.winner);
  const how = {
    home: mine ? (result.winner === seat ? "a cell settled in their home rows" : "a cell settled in your home rows")
               : "a cell settled in " + loserName + "'s home rows",
    far: mine ? (result.winner === seat ? "your piece reached their end" : "their piece reached your end")
              : "a piece reached " + loserName + "'s end",
    time: "time is up",
  }[result.reason];
  return headline + score + (how ? ", " + how : "");
}

// The page's memory of the games it saw end on this server: the last five,
// newest first, and the latest result kept on screen for at least `holdMs`
// after it arrived, even when the next game starts at once (players who
// rematch start the next game within milliseconds). A game's end is seen as
// a rise in the game's count of finished games; a page that arrives at a
// decided game counts that one too. `seat` is the seat the page held when
// the game ended (-1 when watching, or when the result was a previous
// holder's).
//
// When the site has kept a game (its history), the status says so: the
// game's number with the nicknames, winner and scores. The newest entry of
// that game without a number yet takes it (`id`) and links to its replay.
// The number may come before the page sees the result (the site heard the
// end on its own connection to the server): it waits `keptWaitMs` for an
// entry to take it, then is dropped. The status keeps saying it with every
// change: each number counts once.
class EndRecord {
  constructor(keep = 5, holdMs = 5000, keptWaitMs = 10000) {
    this.keep = keep;
    this.holdMs = holdMs;
    this.keptWaitMs = keptWaitMs;
    this.reset();
  }

  // Forgets every game seen: a replay that seeks back starts its memory again.
  reset() {
    this.games = [];
    this.finished = null;
    this.latest = null;
    this.latestAt = 0;
    this.waiting = [];  // kept games no entry has taken yet: {kept, at}
    this.keptSeen = new Set();
  }

  // A kept game the site told of; true when an entry took its number.
  kept(kept, nowMs) {
    if (!validKept(kept) || this.keptSeen.has(kept.id)) return false;
    this.keptSeen.add(kept.id);
    const entry = this.games.find(game => game.id === undefined && keptIs(kept, game.result));
    if (entry) { entry.id = kept.id; return true; }
    this.waiting = this.waiting.filter(w => nowMs - w.at < this.keptWaitMs);
    this.waiting.push({ kept, at: nowMs });
    if (this.waiting.length > this.keep) this.waiting.shift();
    return false;
  }

  // A number that came before its result, for the entry just made.
  takeWaiting(entry, nowMs) {
    const at = this.waiting.findIndex(w => nowMs - w.at < this.keptWaitMs && keptIs(w.kept, entry.result));
    if (at < 0) return;
    entry.id = this.waiting[at].kept.id;
    this.waiting.splice(at, 1);
  }

  // Looks at a merged picture; true when it brought a result not seen before.
  note(picture, seat, nowMs) {
    const game = picture.game || {};
    if (!Number.isInteger(game.finished)) return false;
    const before = this.finished;
    this.finished = game.finished;
    const decided = Number.isInteger(game.winner);
    // A fresh count (the first picture, or a new follow or seat after the
    // connection came back) says nothing new unless its game is decided.
    const ended = before !== null && game.finished > before;
    if (!ended && !(decided && (before === null || game.finished < before))) return false;
    const result = finishedGame(picture);
    if (!result) return false;
    if (!ended && this.games.length && sameGame(this.games[0].result, result)) return false;
    this.games.unshift({ result, seat });
    this.takeWaiting(this.games[0], nowMs);
    this.games.length = Math.min(this.games.length, this.keep);
    this.latest = this.games[0];
    this.latestAt = nowMs;
    return true;
  }

  // The result to show now: while its game stays decided, and for `holdMs`
  // after it arrived in any case. Null when there is none to show.
  shown(picture, nowMs) {
    if (!this.latest) return null;
    const decided = Number.isInteger((picture.game || {}).winner);
    return decided || nowMs - this.latestAt < this.holdMs ? this.latest : null;
  }
}

function sameGame(a, b) {
  return a.winner === b.winner && a.reason === b.reason && a.scores.join() === b.scores.join() && a.nicks.join() === b.nicks.join();
}

// The site's word of a kept game, as it must be to be used: a game's number,
// two nicknames, the winner (-1 for none) and two scores.
function validKept(kept) {
  const pair = (list, kind) => Array.isArray(list) && list.length === 2 && list.every(kind);
  return Boolean(kept) && Number.isSafeInteger(kept.id) && kept.id > 0 && Number.isInteger(kept.winner) &&
         pair(kept.nicks, n => typeof n === "string") && pair(kept.scores, Number.isInteger);
}

// Whether a kept game is the finished game `result`: the same nicknames, in
// their seats, the same winner and the same scores.
function keptIs(kept, result) {
  return kept.winner === result.winner && kept.nicks[0] === result.nicks[0] && kept.nicks[1] === result.nicks[1] &&
         kept.scores[0] === result.scores[0] && kept.scores[1] === result.scores[1];
}

// Where a kept game's replay is.
function replayPath(id) { return "/games/" + encodeURIComponent(String(id)); }

// What the page says about the game server's link, or "" when all is well:
// `open` is whether this page's own connection to the site is open (when it
// is not, nothing arrives at all and the page judges by itself).
function linkText(status, open) {
  if (!open) return "The connection to this site was lost; connecting again…";
  const link = (status || {}).link;
  if (link === "quiet") return "The game server is not answering.";
  if (link === "lost") return "The game server stopped answering; this game is over.";
  return "";
}

// Whether the clock may run on by itself: only while both links answer.
function clockRuns(status, open) { return open && !["quiet", "lost"].includes((status || {}).link); }

// How long to wait before connecting again after `attempt` failures: half
// a second, doubling, never more than five.
function reconnectDelay(attempt) { return Math.min(5000, 500 * 2 ** Math.min(attempt, 4)); }

// A refusal, saying whose words it is: this site's own, or the game
// server's (relayed as it came); "The server said" when the site does not say.
function refusalText(status) {
  const text = visibleText(status.text || "");
  if (status.from === "site") return "This site: " + text;
  if (status.from === "server") return "The game server said: " + text;
  return "The server said: " + text;
}

// After a shot the selected slot is empty, and Space does nothing until a
// filled one is selected: the move to the nearest filled slot (to the right
// when two are as near), as {command, count}, or null when the selected
// slot is filled or none is.
function slotMove(player) {
  if (!player || !Array.isArray(player.slots)) return null;
  const slots = player.slots, at = player.selection;
  if (!(at >= 0 && at < slots.length) || slots[at] > 0) return null;
  for (let distance = 1; distance < slots.length; ++distance) {
    if (slots[at + distance] > 0) return { command: "SELECTIONRIGHT", count: distance };
    if (slots[at - distance] > 0) return { command: "SELECTIONLEFT", count: distance };
  }
  return null;
}

// The board's cell size in CSS pixels for the room there is: as large as
// fits, never below 8.
function cellSize(width, height) { return Math.max(8, Math.floor(Math.min(width / COLUMNS, height / ROWS))); }

// A player's line under the name: score, lines, ping, whether they may shoot.
function factsText(player) {
  if (!player) return "";
  const lines = [
    "score " + player.score + ", lines " + player.lines,
    "ping " + (player.ping >= 9999 ? "--" : player.ping + " ms"),
    player.canShoot ? "may shoot" : "reloading",
  ];
  if (player.wantsNewGame) lines.push("wants a new game");
  return lines.join(" · ");
}

// The server's HOST:PORT from a /watch/ or /play/ path.
function whereOf(pathname) { return decodeURIComponent(pathname.replace(/^\/(watch|play)\//, "")); }

// --- The page's state and drawing.

const picture = { seq: 0 };
let flipped = false;
let clockAt = 0;       // performance.now() when the clock section last arrived
let frozenAt = null;   // when the clock stopped because a link went quiet; null while it runs
let open = false;      // whether this page's WebSocket is open
// Whether the page is waiting to connect again after its connection to the
// site went away: only then is the site's silence worth a word (not before
// the play page's first seat, nor once a stream ended for good).
let reconnecting = false;
const ends = new EndRecord();
// What each page fills in: the seat whose side results are told from (-1:
// a spectator's words), the result line when the page words it itself
// (the play page's seat taken in a decided game), and the game time since
// the clock section arrived when the page keeps a clock of its own (the
// replay's, which runs at the replay's speed and stands when it pauses).
const page = { seat: () => -1, ownResultLine: () => null, legend: null, clockElapsed: null };

function receive(message) {
  mergeMessage(picture, message);
  const now = performance.now();
  if (message.clock) clockAt = now;
  if (!clockRuns(picture.status, open)) { if (frozenAt === null || message.clock) frozenAt = now; }
  else frozenAt = null;
  ends.note(picture, page.seat(), now);
  if (message.status && message.status.kept) ends.kept(message.status.kept, now);
}

// The board's size follows the window: the largest cell that leaves room
// for what must stay in view below the board (the touch controls), drawn at
// the screen's own pixel density so that it stays sharp.
// Checked again after every message, since the lines above the board (the
// status, the result) may wrap differently; redrawn only when the room changed.
let fittedFor = "";
function fitBoard() {
  const board = document.getElementById("board");
  const below = document.getElementById("below-board");
  const top = board.getBoundingClientRect().top + window.scrollY;
  const belowHeight = below ? below.offsetHeight : 0;
  const room = [top, belowHeight, window.innerWidth, window.innerHeight, window.devicePixelRatio].join();
  if (room === fittedFor) return;
  fittedFor = room;
  const wide = window.innerWidth >= 760;
  const sideRoom = wide ? 300 : 0;  // the panel beside the board
  const width = Math.min(window.innerWidth - 24 - sideRoom, 40 * COLUMNS);
  // The board's border and a small margin below it.
  const height = window.innerHeight - top - belowHeight - 14;
  const cell = cellSize(width, height);
  const ratio = window.devicePixelRatio || 1;
  const pixels = Math.round(cell * ratio);
  if (board.width !== COLUMNS * pixels) { board.width = COLUMNS * pixels; board.height = ROWS * pixels; }
  board.style.width = COLUMNS * cell + "px";
  board.style.height = ROWS * cell + "px";
  for (const end of document.querySelectorAll(".end")) end.style.width = COLUMNS * cell + "px";
  drawBoard();
}

function drawPiece(context, piece, owner) {
  for (const [column, row] of piece.cells) {
    if (row < 0 || row >= ROWS || column < 0 || column >= COLUMNS) continue;
    const [x, y, w, h] = cellRect(column, row, flipped);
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
  const board = document.getElementById("board");
  const context = board.getContext("2d");
  // Drawn in board units (CELL to a cell), scaled to the canvas's pixels.
  const scale = board.width / (COLUMNS * CELL);
  context.setTransform(scale, 0, 0, scale, 0, 0);
  context.fillStyle = "#000";
  context.fillRect(0, 0, COLUMNS * CELL, ROWS * CELL);
  context.fillStyle = "#1c2233";
  for (const row of HOME_ROWS) context.fillRect(0, screenRow(row, flipped) * CELL, COLUMNS * CELL, CELL);
  const cells = picture.board || "";
  for (let i = 0; i < cells.length && i < ROWS * COLUMNS; ++i) {
    const value = cells.charCodeAt(i) - 48;
    if (value <= 0 || value > 7) continue;
    const [x, y, w, h] = cellRect(i % COLUMNS, Math.floor(i / COLUMNS), flipped);
    context.fillStyle = COLOURS[value];
    context.globalAlpha = 0.6;
    context.fillRect(x, y, w - 1, h - 1);
    context.globalAlpha = 1;
  }
  context.strokeStyle = "#555";
  context.lineWidth = 1;
  for (const row of GOAL_ROWS) {
    const y = lineY(row, flipped);
    context.setLineDash([4, 4]);
    context.beginPath(); context.moveTo(0, y); context.lineTo(COLUMNS * CELL, y); context.stroke();
    context.setLineDash([]);
  }
  (picture.players || []).forEach((player, index) => player.pieces.forEach(piece => drawPiece(context, piece, index)));
  // What was drawn, for the browser tests to compare with the stream.
  board.dataset.board = cells;
  board.dataset.seq = String(picture.seq);
  board.dataset.drawn = String(Number(board.dataset.drawn) + 1);
}

function drawSlots(canvas, player) {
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

function showClock() {
  const elapsed = page.clockElapsed ? page.clockElapsed() : (frozenAt === null ? performance.now() : frozenAt) - clockAt;
  document.getElementById("clock").textContent = "Time left: " + clockText(picture, elapsed);
}

// The result line: the page's own words when it has them, else the latest
// game's end for as long as it is held on screen. Set only when it changes,
// so that a screen reader announces it once.
function showResult() {
  const own = page.ownResultLine();
  const shown = ends.shown(picture, performance.now());
  const text = own !== null ? own : shown ? resultWords(shown.result, shown.seat) : "";
  const id = own === null && shown ? shown.id : undefined;
  const line = document.getElementById("result");
  const key = text + (id === undefined ? "" : " " + id);
  if (line.dataset.shown === key) return;
  line.dataset.shown = key;
  line.textContent = text;
  if (id !== undefined) line.append(" ", replayLink(id));
}

// A kept game's link, in words a player understands.
function replayLink(id) {
  const link = document.createElement("a");
  link.href = replayPath(id);
  link.className = "replay";
  link.textContent = "replay";
  return link;
}

// The "last games": each result in words, a kept one with its replay.
function showStrip() {
  const strip = document.getElementById("last-games");
  strip.hidden = ends.games.length === 0;
  const items = ends.games.map(game => {
    const li = document.createElement("li");
    li.textContent = stripText(game.result, game.seat);
    if (game.id !== undefined) li.append(" · ", replayLink(game.id));
    return li;
  });
  strip.querySelector("ol").replaceChildren(...items);
}

function drawPanels() {
  const bottomIndex = flipped ? 1 : 0;
  const places = [[document.getElementById("bottom"), bottomIndex], [document.getElementById("top"), 1 - bottomIndex]];
  const seat = picture.status ? picture.status.seat : -1;
  for (const [element, index] of places) {
    const player = picture.players ? picture.players[index] : null;
    element.className = "player p" + index;
    element.querySelector(".nick").textContent = nickOf(picture, index) + (seat === index ? " (you)" : "");
    drawSlots(element.querySelector(".slots"), player);
    element.querySelector(".facts").textContent = factsText(player);
  }
  // The ends named where they are: each player's home rows.
  document.getElementById("end-top").textContent = nickOf(picture, 1 - bottomIndex) + "'s end" + (seat === 1 - bottomIndex ? " (you)" : "");
  document.getElementById("end-bottom").textContent = nickOf(picture, bottomIndex) + "'s end" + (seat === bottomIndex ? " (you)" : "");
  const players = picture.players || [];
  document.getElementById("scores").textContent = players.length === 2
      ? nickOf(picture, bottomIndex) + " " + players[bottomIndex].score + " : " + players[1 - bottomIndex].score + " " + nickOf(picture, 1 - bottomIndex)
      : "";
  document.getElementById("legend").textContent = page.legend ? page.legend() : legendText(picture, -1);
  showClock();
  showResult();
  showStrip();
  const chat = document.getElementById("chat");
  const lines = chatTexts(picture).map(text => { const li = document.createElement("li"); li.textContent = text; return li; });
  chat.replaceChildren(...lines);
}

// How the pieces in play look, in one line.
function legendText(picture, seat) {
  const name = index => seat === index ? "yours" : nickOf(picture, index) + "'s";
  return "Pieces in play: framed \u25A0 " + name(0) + ", striped \u25A8 " + name(1) +
         "; a white dot marks a held piece; settled cells are dimmer.";
}

function draw() { drawPanels(); fitBoard(); drawBoard(); }

// The status is a live region, read out again whenever its text is
// replaced: set only when the words change, not at every picture.
function say(text) {
  const status = document.getElementById("status");
  if (status.textContent !== text) status.textContent = text;
}

// The page's status, with the links' trouble first: what the page says
// otherwise matters less while the game server or this site does not answer.
function sayStatus(text) {
  const trouble = linkText(picture.status, !reconnecting);
  say(trouble || text);
  const lost = !reconnecting && (picture.status || {}).link === "lost";
  document.getElementById("game").classList.toggle("lost", lost);
  if (lost) {
    const link = document.createElement("a");
    link.href = "/";
    link.textContent = "Choose another server";
    document.getElementById("status").append(" ", link);
  }
}

// The clock's ticking, the held result's end, the board's size; each page
// calls this first.
function startGame() {
  setInterval(() => { showClock(); showResult(); }, 250);
  const flip = document.getElementById("flip");
  if (flip) flip.addEventListener("click", () => { flipped = !flipped; draw(); });
  window.addEventListener("resize", fitBoard);
  fitBoard();
}

// The WebSocket of `path` on this site: each message goes into the picture,
// then `update` words the page's status and the picture is drawn. When the
// site goes away (a restart), the page connects again by itself, waiting
// longer each time but never more than five seconds, and `onOpen` runs
// again; a stream the site ended for good (the server unlisted, the game
// server lost, a refusal) stays ended.
function connect(path, update, onOpen) {
  let failures = 0;
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  const holder = { socket: null };
  const finished = () => {
    const status = picture.status || {};
    return ["unlisted", "closed", "refused"].includes(status.state) || status.link === "lost";
  };
  const start = () => {
    const socket = new WebSocket(scheme + location.host + path);
    holder.socket = socket;
    socket.onopen = () => { open = true; reconnecting = false; failures = 0; onOpen && onOpen(socket); };
    socket.onmessage = event => { receive(JSON.parse(event.data)); update(); draw(); };
    socket.onclose = () => {
      const was = open;
      open = false;
      if (finished() && was) { update(); return; }
      if (frozenAt === null) frozenAt = performance.now();
      reconnecting = true;
      update();
      setTimeout(start, reconnectDelay(failures++));
    };
  };
  start();
  return holder;
}

if (typeof module !== "undefined") {
  module.exports = { ROWS, COLUMNS, CELL, HOME_ROWS, GOAL_ROWS, screenRow, cellRect, lineY, mergeMessage, nickOf,
                     visibleText, chatTexts, clockText, resultText, factsText, whereOf, finishedGame, resultWords,
                     stripText, EndRecord, replayPath, linkText, clockRuns, reconnectDelay, refusalText, slotMove, cellSize };
}
