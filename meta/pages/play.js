// The play page, /play/HOST:PORT: a seat taken with a nickname, keys sent
// as commands by name, chat. The board and the picture: game.js.
"use strict";

const where = whereOf(location.pathname);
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
  document.getElementById("join").hidden = status.state === "playing";
  // Your end is at the bottom: seat 1 sees the board flipped.
  if (!seatKnown && status.seat >= 0) { seatKnown = true; flipped = status.seat === 1; }
}

function send(message) { if (socket && opened) socket.send(JSON.stringify(message)); }

const KEYS = { ArrowLeft: "LEFT", ArrowRight: "RIGHT", ArrowUp: "ROTATE", " ": "SHOOT",
               a: "SELECTIONLEFT", z: "SELECTIONLEFT", d: "SELECTIONRIGHT", x: "SELECTIONRIGHT", n: "NEWGAME" };

function onKey(event) {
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
}

startGame();
document.getElementById("title").textContent = "Playing on " + where;
document.title = "Playing on " + where + " - Tessarin";
document.getElementById("join").addEventListener("submit", event => {
  event.preventDefault();
  pendingNick = document.getElementById("nick").value;
  if (!socket) socket = connect("/play/" + where, update, () => { opened = true; send({ join: pendingNick }); });
  else send({ join: pendingNick });
});
document.getElementById("talk").addEventListener("submit", event => {
  event.preventDefault();
  const line = document.getElementById("line");
  if (line.value) send({ chat: line.value });
  line.value = "";
  line.blur();
});
document.addEventListener("keydown", onKey);
draw();
update();
