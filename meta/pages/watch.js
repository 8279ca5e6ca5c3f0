// The watch page, /watch/HOST:PORT: follows the match and says in plain
// words why watching is not possible. The board and the picture: game.js.
"use strict";

const where = whereOf(location.pathname);
document.getElementById("server-games").href = "/games?server=" + encodeURIComponent(where);

// The server's refusals, as a viewer would understand them.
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
  else if (status.state === "refused") text = "Cannot watch: " + (PLAIN[status.text] || refusalText(status));
  else if (game.presence === "alone") text = "A player has left; waiting for another.";
  else if (game.presence === "nobody") text = "Both players have left.";
  sayStatus(text);
  showHeader(status);
}

// The server's own description as the title, its address below, and how
// many watch it through this site.
function showHeader(status) {
  const title = status.description ? visibleText(status.description) : "Watching " + where;
  if (document.getElementById("title").textContent !== title) {
    document.getElementById("title").textContent = title;
    document.title = title + " - Tessarin";
  }
  const viewers = Number.isInteger(status.viewers)
      ? " · " + status.viewers + (status.viewers === 1 ? " person watching" : " people watching") + " here" : "";
  document.getElementById("where").textContent = (status.description ? "Watching " + where : "") + viewers;
}

startGame();
showHeader({});
connect("/watch/" + where, update);
draw();
