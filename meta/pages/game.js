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

// Who won and how, read from the last picture (the game only says who).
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
let clockAt = 0;  // performance.now() when the clock section last arrived

function receive(message) {
  mergeMessage(picture, message);
  if (message.clock) clockAt = performance.now();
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
  context.fillStyle = "#000";
  context.fillRect(0, 0, board.width, board.height);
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
  document.getElementById("clock").textContent = "Time left: " + clockText(picture, performance.now() - clockAt);
}

function drawPanels() {
  const bottomIndex = flipped ? 1 : 0;
  const places = [[document.getElementById("bottom"), bottomIndex], [document.getElementById("top"), 1 - bottomIndex]];
  for (const [element, index] of places) {
    const player = picture.players ? picture.players[index] : null;
    element.className = "player p" + index;
    element.querySelector(".nick").textContent =
        nickOf(picture, index) + (picture.status && picture.status.seat === index ? " (you)" : "");
    drawSlots(element.querySelector(".slots"), player);
    element.querySelector(".facts").textContent = factsText(player);
  }
  showClock();
  document.getElementById("result").textContent = resultText(picture);
  const chat = document.getElementById("chat");
  const lines = chatTexts(picture).map(text => { const li = document.createElement("li"); li.textContent = text; return li; });
  chat.replaceChildren(...lines);
}

function draw() { drawBoard(); drawPanels(); }

function say(text) { document.getElementById("status").textContent = text; }

// The clock's ticking and the flip control; each page calls this first.
function startGame() {
  setInterval(showClock, 250);
  document.getElementById("flip").addEventListener("click", () => { flipped = !flipped; draw(); });
}

// The WebSocket of `path` on this site: each message goes into the picture,
// then `update` words the page's status and the picture is drawn.
function connect(path, update, onOpen) {
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  const socket = new WebSocket(scheme + location.host + path);
  socket.onopen = () => onOpen && onOpen(socket);
  socket.onmessage = event => { receive(JSON.parse(event.data)); update(); draw(); };
  socket.onclose = () => {
    const status = picture.status || {};
    if (status.state !== "refused") say("The connection to this site was closed; reload the page to try again.");
  };
  return socket;
}

if (typeof module !== "undefined") {
  module.exports = { ROWS, COLUMNS, CELL, HOME_ROWS, GOAL_ROWS, screenRow, cellRect, lineY, mergeMessage, nickOf,
                     visibleText, chatTexts, clockText, resultText, factsText, whereOf };
}
