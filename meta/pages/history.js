// What the pages of the kept games share (/games, /players/NICK, the
// replay /games/ID): their addresses, with nicknames percent-encoded, the
// query they were opened with, and times, scores and results in words.
// Nicknames and descriptions are others' text: they only ever go on screen
// through textContent, and into addresses through encodeURIComponent.
//
// The pure part, up to the elements, is also loaded by the unit tests under
// Node (tests/pages), so it touches no document.
"use strict";

// Others' text as shown: a control byte would hide or mangle the text
// around it, so each reads as an escape, "\x1b", as the watch page shows it.
function shownText(text) {
  return String(text).replace(/[\x00-\x1f\x7f]/g, c => "\\x" + c.charCodeAt(0).toString(16).padStart(2, "0"));
}

function playerPath(nick) { return "/players/" + encodeURIComponent(nick); }
function gamePath(id) { return "/games/" + encodeURIComponent(String(id)); }

// "?player=...&before=..." for what is set, "" when nothing is; `server`
// ("192.0.2.1:8855") for one server's games.
function gamesQuery(player, before, server) {
  const parts = [];
  if (player) parts.push("player=" + encodeURIComponent(player));
  if (server) parts.push("server=" + encodeURIComponent(server));
  if (before) parts.push("before=" + encodeURIComponent(before));
  return parts.length ? "?" + parts.join("&") : "";
}
function gamesPath(player, before, server) { return "/games" + gamesQuery(player, before, server); }

// A query's fields, percent-decoded as the metaserver decodes them ("+"
// stays "+": a nickname may hold one, and none holds a space). A field that
// does not decode is left out. The first of each name counts.
function readQuery(search) {
  const fields = {};
  for (const part of String(search).replace(/^\?/, "").split("&")) {
    if (!part) continue;
    const at = part.indexOf("=");
    const name = at < 0 ? part : part.slice(0, at), value = at < 0 ? "" : part.slice(at + 1);
    try {
      const key = decodeURIComponent(name);
      if (!(key in fields)) fields[key] = decodeURIComponent(value);
    } catch (error) {
      // Not percent-encoding (a lone "%"): not a field this page can read.
    }
  }
  return fields;
}

// The nickname of a /players/NICK path; null when it does not decode.
function nickOfPath(pathname) {
  try {
    return decodeURIComponent(String(pathname).replace(/^\/players\//, ""));
  } catch (error) {
    return null;
  }
}

// The game's id in a /games/ID path; null for anything else.
function gameIdOfPath(pathname) {
  const found = /^\/games\/(\d+)$/.exec(String(pathname));
  return found ? found[1] : null;
}

// The older page's "before" from the list's `next` ("/games.json?before=7...").
function beforeOfNext(next) {
  if (typeof next !== "string") return null;
  const at = next.indexOf("?");
  return at < 0 ? null : readQuery(next.slice(at)).before || null;
}

// "m:ss" (or "h:mm:ss") of a time in seconds, counted down to the second.
function clockOf(seconds) {
  const whole = Math.max(0, Math.floor(Number(seconds) || 0));
  const h = Math.floor(whole / 3600), m = Math.floor(whole / 60) % 60, s = whole % 60;
  const ss = String(s).padStart(2, "0");
  return h > 0 ? h + ":" + String(m).padStart(2, "0") + ":" + ss : m + ":" + ss;
}

// "2027-01-01 05:00:00 UTC" for "2027-01-01T05:00:00.123Z", as the list
// writes times; anything else as it came.
function whenText(iso) {
  const text = String(iso || "");
  return /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d/.test(text) ? text.slice(0, 10) + " " + text.slice(11, 19) + " UTC" : text;
}

function scoreText(scores) {
  return Array.isArray(scores) && scores.length === 2 ? scores[0] + " : " + scores[1] : "";
}

// Seat `index`'s nickname, with "(computer, level 3)" where it was this
// site's computer.
function seatText(game, index) {
  const nick = shownText((game.players || [])[index] || "");
  const level = (game.bots || [])[index];
  return level > 0 ? nick + " (computer, level " + level + ")" : nick;
}

// The result in words, and where the recording began when it was not the
// game's start.
function gameResultText(game) {
  const result = shownText(game.result || "");
  return game.joined ? result + " (recorded from " + shownText(game.joined) + "; the start was not seen)" : result;
}

// "12 games: 7 won, 4 lost, 1 left unfinished."
function recordText(record) {
  const count = (n, one, many) => n + " " + (n === 1 ? one : many);
  const parts = [record.wins + " won", record.losses + " lost"];
  if (record.unfinished > 0) parts.push(record.unfinished + " left unfinished");
  return count(record.games, "game", "games") + ": " + parts.join(", ") + ".";
}

// The one sentence every page of the kept games says, with its link.
const KEPT_WORDS = "Games played on the servers this site follows are recorded and published: both nicknames, "
    + "the result and the whole game, for anyone to replay.";

// --- The elements.

// An element with text children (strings become text, never markup).
function element(tag, attributes, ...children) {
  const made = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) made.setAttribute(name, value);
  for (const child of children) made.append(child);
  return made;
}

function link(href, text, attributes) { return element("a", Object.assign({ href }, attributes || {}), text); }

// The page's JSON: the parsed body, or an Error that says what went wrong
// (`missing` for a 404, in the page's words).
async function fetchJson(path, missing) {
  const response = await fetch(path, { cache: "no-store" });
  if (response.status === 404) throw new Error(missing);
  if (!response.ok) throw new Error("the site answered " + response.status);
  return response.json();
}

// The status line, a live region: set only when the words change.
function sayPlain(text) {
  const status = document.getElementById("status");
  if (status.textContent !== text) status.textContent = text;
}

if (typeof module !== "undefined") {
  module.exports = { shownText, playerPath, gamePath, gamesQuery, gamesPath, readQuery, nickOfPath, gameIdOfPath,
                     beforeOfNext, clockOf, whenText, scoreText, seatText, gameResultText, recordText, KEPT_WORDS };
}
