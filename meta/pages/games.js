// The latest games, /games: a page of the games kept, the newest first, with
// "Older games" while there are more; /games?player=NICK, one nickname's;
// /games?server=ADDRESS:PORT, one game server's.
// The page asks /games.json with the query it was opened with, so that the
// metaserver reads it once, the same way for both. The shared words and
// addresses: history.js.
"use strict";

// One game as a row of the table (a card on a phone).
function gameRow(game) {
  const players = element("td", { class: "players" },
      link(playerPath(game.players[0]), seatText(game, 0)), " vs ", link(playerPath(game.players[1]), seatText(game, 1)));
  const label = "Replay " + shownText(game.players[0]) + " vs " + shownText(game.players[1]) + ", " + whenText(game.started);
  return element("tr", {},
      players,
      element("td", { class: "result" }, gameResultText(game)),
      element("td", { class: "score" }, scoreText(game.scores)),
      element("td", { class: "duration" }, clockOf(game.duration)),
      element("td", { class: "when" }, whenText(game.started)),
      element("td", { class: "server" }, shownText(game.description || ""), element("span", { class: "address" }, game.server || "")),
      element("td", { class: "replay" }, link(gamePath(game.id), "Replay", { class: "button-small", "aria-label": label })));
}

// Above the table: whose games these are, with the way to their record and
// back to everyone's.
function showHeading(player, server) {
  if (server) {
    document.getElementById("title").textContent = "Games on " + server;
    document.title = "Tessarin: games on " + server;
    document.getElementById("about").replaceChildren(
        "Every recorded game played on the game server ", element("strong", {}, server), ". ",
        link("/watch/" + server, "Watch it"), " · ", link("/games", "Everyone's games"));
    return;
  }
  if (!player) return;
  const nick = shownText(player);
  document.getElementById("title").textContent = "Games of " + nick;
  document.title = "Tessarin: games of " + nick;
  document.getElementById("about").replaceChildren(
      "Every recorded game played under the nickname ", element("strong", {}, nick), ". ",
      link(playerPath(player), nick + "'s record"), " · ", link("/games", "Everyone's games"));
}

function emptyText(player, before) {
  if (before) return "No older games.";
  return player ? "No recorded game under the nickname " + shownText(player) + "." : "No game has been recorded yet.";
}

function showPaging(list, player, before, server) {
  const items = [];
  const older = list.more ? beforeOfNext(list.next) : null;
  if (older) items.push(link(gamesPath(player, older, server), "Older games", { id: "older", class: "button-small" }));
  if (before) items.push(link(gamesPath(player, null, server), "Newest games", { id: "newest" }));
  document.getElementById("paging").replaceChildren(...items.flatMap((item, i) => (i ? [" ", item] : [item])));
}

async function showGames() {
  const query = readQuery(location.search);
  const player = query.player || "", before = query.before || "", server = query.server || "";
  document.getElementById("kept").replaceChildren(KEPT_WORDS + " ", link("/games", "All recorded games"));
  showHeading(player, server);
  let list;
  try {
    list = await fetchJson("/games.json" + location.search, "There is no such page of games.");
  } catch (error) {
    sayPlain("The games could not be loaded: " + error.message);
    return;
  }
  const games = Array.isArray(list.games) ? list.games : [];
  document.getElementById("rows").replaceChildren(...games.map(gameRow));
  document.getElementById("games").hidden = games.length === 0;
  if (before) document.getElementById("caption").textContent = "Older games, the newest first.";
  showPaging(list, player, before, server);
  sayPlain(games.length ? games.length + (games.length === 1 ? " game shown." : " games shown.") : emptyText(player, before));
}

showGames();
