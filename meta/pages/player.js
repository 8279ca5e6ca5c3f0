// A nickname's record, /players/NICK: its games, wins and losses, against
// whom, and against each level of this site's computer, from
// /players/NICK.json; with the plain words that a nickname is nobody's
// own. The shared words and addresses: history.js.
"use strict";

function figureRow(first, entry) {
  return element("tr", {}, element("td", {}, first), element("td", { class: "figure" }, String(entry.games)),
                 element("td", { class: "figure" }, String(entry.wins)), element("td", { class: "figure" }, String(entry.losses)));
}

// One part of the record: its table, or the line that says it is empty.
function showFigures(tableId, emptyId, rows) {
  const table = document.getElementById(tableId);
  table.querySelector("tbody").replaceChildren(...rows);
  table.hidden = rows.length === 0;
  document.getElementById(emptyId).hidden = rows.length !== 0;
}

function showTotals(record) {
  const items = [["Games", recordText(record)], ["First game", whenText(record.first)], ["Latest game", whenText(record.last)]];
  document.getElementById("totals").replaceChildren(
      ...items.flatMap(([name, value]) => [element("dt", {}, name), element("dd", {}, value)]));
}

function showRecord(nick, record) {
  showTotals(record);
  document.getElementById("games-link").href = gamesPath(nick, null);
  document.getElementById("games-link").textContent = "All games of " + shownText(nick);
  const opponents = (record.opponents || []).map(o => figureRow(link(playerPath(o.nick), shownText(o.nick)), o));
  showFigures("opponents", "no-opponents", opponents);
  const computer = (record.computer || []).map(c => figureRow("Level " + c.level, c));
  showFigures("computer", "no-computer", computer);
  document.getElementById("record").hidden = false;
}

async function showPlayer() {
  document.getElementById("kept").replaceChildren(KEPT_WORDS + " ", link("/games", "All recorded games"));
  const nick = nickOfPath(location.pathname);
  if (nick === null || nick === "") {
    sayPlain("This address names no nickname.");
    return;
  }
  const shown = shownText(nick);
  document.getElementById("title").textContent = shown;
  document.title = "Tessarin: " + shown + "'s record";
  document.getElementById("words").textContent = "A nickname is not an account: anyone may play under any nickname, "
      + "so the games of " + shown + " may be several people's, and whoever plays as " + shown + " next adds to them.";
  let record;
  try {
    record = await fetchJson(playerPath(nick) + ".json", "No recorded game under the nickname " + shown + ".");
  } catch (error) {
    sayPlain(error.message);
    return;
  }
  showRecord(nick, record);
  sayPlain("");
}

showPlayer();
