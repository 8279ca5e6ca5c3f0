// The play page, /play/HOST:PORT: a seat taken with a nickname, keys and
// on-screen buttons sent as commands by name, chat. The board and the
// picture: game.js.
"use strict";

const where = whereOf(location.pathname);
document.getElementById("server-games").href = "/games?server=" + encodeURIComponent(where);
let connection = null, pendingNick = "";
let seatKnown = false;
// After the site came back (a restart): the game server still holds the old
// seat until it times it out, so the page asks again under the same
// nickname until it is let in.
let rejoining = false, rejoinTimer = null;
let slotAsked = "";  // the slots and selection the last automatic slot move was sent for
const SAVED_NICK = "tessarin.nick", SAVED_AUTOSLOT = "tessarin.autoslot";

// What a seat taken in a decided game shows instead of that game's result:
// it was the previous holder's.
const ARRIVED_DECIDED = "The game before you sat down is over; press N to ask for a new one (it starts when your opponent asks too).";

function ownSeat() {
  const status = picture.status || {};
  return status.state === "playing" && !status.arrivedDecided && status.seat >= 0 ? status.seat : -1;
}

page.seat = ownSeat;
page.ownResultLine = () => {
  const status = picture.status || {};
  return status.arrivedDecided && Number.isInteger((picture.game || {}).winner) ? ARRIVED_DECIDED : null;
};
page.legend = () => legendText(picture, (picture.status || {}).seat);

function statusText(status, game) {
  if (rejoining && status.state === "refused" && status.from !== "site")
    return "The game server still holds your old seat until it notices the old connection is gone; asking again…";
  if (!status.state || status.state === "nickname") return status.text ? status.text : "Choose a nickname to take a seat.";
  if (status.state === "connecting") return rejoining ? "Sitting down again as " + pendingNick + "…" : "Asking the server for a seat…";
  if (status.state === "noanswer") return "no answer from the server";
  if (status.state === "unlisted") return "This server is no longer listed.";
  if (status.state === "refused") return refusalText(status);
  if (game.presence === "alone") return "Waiting for an opponent.";
  return "";
}

// Back after the site went away, the old seat may still be held at the game
// server for its time-out: ask again every 2 s until seated. The loop keeps
// itself going, for a refusal just like the one before changes nothing in
// the picture and so brings no update.
function askAgainUntilSeated() {
  rejoinTimer = setTimeout(() => {
    rejoinTimer = null;
    const status = picture.status || {};
    if (!rejoining || status.state === "playing" || status.from === "site") return;
    if (status.state === "refused") send({ join: pendingNick });
    askAgainUntilSeated();
  }, 2000);
}

function update() {
  const status = picture.status || {};
  const game = picture.game || {};
  sayStatus(statusText(status, game));
  showWatchInstead(status.state === "refused" && status.full === true && !rejoining);
  if (status.state === "playing") rejoining = false;
  if (rejoining && status.state === "refused" && status.from !== "site" && rejoinTimer === null) askAgainUntilSeated();
  const join = document.getElementById("join");
  const wasHidden = join.hidden;
  join.hidden = status.state === "playing" || rejoining;
  if (join.hidden !== wasHidden) fitBoard();
  // Your end is at the bottom: seat 1 sees the board flipped.
  if (!seatKnown && status.seat >= 0) { seatKnown = true; flipped = status.seat === 1; }
  if (status.state !== "playing") seatKnown = false;
  selectFilledSlot();
  alertWhenSomeoneSitsDown(status, game);
  document.dispatchEvent(new CustomEvent("seat-status", { detail: status }));
}

// A player waiting alone may be looking at another tab: when a person sits
// down in the free seat, the game is running at once (there is no
// countdown between two people), so the tab's title and a banner say so
// until the player is back. The site's own computer opponent comes with a
// countdown of its own instead.
let wasAlone = false, alerted = false;
function alertWhenSomeoneSitsDown(status, game) {
  const alone = status.state === "playing" && game.presence === "alone";
  const arrived = wasAlone && status.state === "playing" && game.presence === "playing";
  wasAlone = alone;
  const computer = status.computer || {};
  const banner = document.getElementById("arrival");
  // The server may tell that the seat is taken a moment before it tells
  // the newcomer's nickname: the banner names them once it is known.
  if (alerted && !banner.hidden) {
    const words = arrivalText(picture, status.seat);
    if (banner.textContent !== words) banner.textContent = words;
  }
  if (!arrived || computer.state === "seated" || computer.state === "countdown") return;
  banner.textContent = arrivalText(picture, status.seat);
  banner.hidden = false;
  document.title = "Your game is on! - Tessarin";
  alerted = true;
}

function arrivalText(picture, seat) {
  const p = picture.players && picture.players[1 - seat];
  return (p && p.nick ? visibleText(p.nick) : "Someone") + " sat down: the game is running!";
}

function endAlert() {
  if (!alerted) return;
  alerted = false;
  document.getElementById("arrival").hidden = true;
  document.title = "Playing on " + where + " - Tessarin";
}

// A full match: the page offers to watch it instead.
function showWatchInstead(shown) {
  let offer = document.getElementById("watch-instead");
  if (!shown) { if (offer) offer.remove(); return; }
  if (offer) return;
  offer = document.createElement("a");
  offer.id = "watch-instead";
  offer.href = "/watch/" + where;
  offer.textContent = "Watch it instead";
  document.getElementById("status").append(" ", offer);
}

// After a shot, the nearest filled slot is selected for the player (unless
// turned off), once for each state of the slots.
function selectFilledSlot() {
  if (!document.getElementById("autoslot").checked || ownSeat() < 0) return;
  const player = (picture.players || [])[ownSeat()];
  const move = slotMove(player);
  const key = player ? player.slots.join() + "/" + player.selection : "";
  if (!move || key === slotAsked) return;
  slotAsked = key;
  for (let i = 0; i < move.count; ++i) send({ cmd: move.command });
}

function send(message) {
  const socket = connection && connection.socket;
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

const KEYS = { ArrowLeft: "LEFT", ArrowRight: "RIGHT", ArrowUp: "ROTATE", " ": "SHOOT",
               a: "SELECTIONLEFT", z: "SELECTIONLEFT", d: "SELECTIONRIGHT", x: "SELECTIONRIGHT", n: "NEWGAME" };

function toggleRules() { document.getElementById("rules").classList.toggle("open"); }

function onKey(event) {
  const target = event.target;
  if (target && (target.tagName === "INPUT" || target.tagName === "BUTTON") && event.key !== "Escape") {
    if (target.tagName === "INPUT" || event.key === "Enter" || event.key === " ") return;
  }
  const rules = document.getElementById("rules");
  if (event.key === "?" || event.key === "F1" || (event.key === "Escape" && rules.classList.contains("open"))) {
    toggleRules();
    event.preventDefault();
    return;
  }
  if (event.key === "t" || event.key === "Enter") { document.getElementById("line").focus(); event.preventDefault(); return; }
  const command = KEYS[event.key.length === 1 ? event.key.toLowerCase() : event.key];
  if (!command) return;
  event.preventDefault();
  send({ cmd: command });
}

function sitDown(nick) {
  pendingNick = nick;
  try { localStorage.setItem(SAVED_NICK, nick); } catch (e) { /* storage off: only this visit remembers */ }
  if (!connection) {
    connection = connect("/play/" + where, update, () => {
      // Opened again after the site went away: sit down again as before.
      if (seatWasTaken) rejoining = true;
      send({ join: pendingNick });
    });
  } else {
    send({ join: pendingNick });
  }
}
let seatWasTaken = false;
document.addEventListener("seat-status", event => { if (event.detail.state === "playing") seatWasTaken = true; });

function saved(key) { try { return localStorage.getItem(key); } catch (e) { return null; } }

// What the page offers to the scripts beside it (the computer opponent's).
window.seat = { send, status: () => picture.status || {} };

document.getElementById("flip").remove();
// The buttons just below the board, within a thumb's reach; chat and help
// beside or under the board, where they take no room from it.
document.getElementById("below-board").append(document.getElementById("touch"));
document.querySelector(".panel").append(document.getElementById("play-extras"));
startGame();
document.getElementById("title").textContent = "Playing on " + where;
document.title = "Playing on " + where + " - Tessarin";
document.getElementById("nick").value = saved(SAVED_NICK) || "";
const autoslot = document.getElementById("autoslot");
autoslot.checked = saved(SAVED_AUTOSLOT) !== "off";
autoslot.addEventListener("change", () => {
  try { localStorage.setItem(SAVED_AUTOSLOT, autoslot.checked ? "on" : "off"); } catch (e) { /* as above */ }
});
document.getElementById("join").addEventListener("submit", event => {
  event.preventDefault();
  sitDown(document.getElementById("nick").value);
});
for (const button of document.querySelectorAll("#touch button"))
  button.addEventListener("click", () => send({ cmd: button.dataset.cmd }));
document.getElementById("rules-button").addEventListener("click", toggleRules);
document.getElementById("rules-close").addEventListener("click", toggleRules);
document.getElementById("talk").addEventListener("submit", event => {
  event.preventDefault();
  const line = document.getElementById("line");
  if (line.value) send({ chat: line.value });
  line.value = "";
  line.blur();
});
document.addEventListener("keydown", onKey);
// Back at the page: the banner has done its work.
for (const kind of ["keydown", "pointerdown"]) document.addEventListener(kind, endAlert);
window.addEventListener("focus", () => setTimeout(endAlert, 5000));
draw();
update();
