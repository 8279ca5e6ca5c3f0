// The replay of a kept game, /games/ID: the pictures a watch page was sent
// during the game (/games/ID.replay.json, made by the metaserver from the
// recording), drawn by the watch page's own code (game.js), at the moment
// the replay has reached. The picture at a time T is every frame up to T
// merged in order; a seek starts again from the nearest whole picture kept
// before it. Play and pause, the speed, the seek bar with its marks, the
// keys, and ?t=SECONDS, which opens the replay paused at that moment. The
// shared words and addresses: history.js.
"use strict";

const SPEEDS = [0.25, 0.5, 1, 2, 4, 8];
const STEP_MS = 5000;       // ← and →
const KEEP_EVERY = 200;     // a whole picture kept every this many frames, to seek from
const MARK_WORDS = { rows: "rows removed", lightning: "lightning", end: "the end" };

// What the pure part takes from the other scripts: the page's own in a
// browser, loaded before this one; required under Node.
const lib = typeof window === "undefined"
    ? Object.assign({}, require("./game.js"), require("./history.js"))
    : { mergeMessage, clockOf, readQuery, gamePath };

// --- The pure part (also loaded by the unit tests under Node).

// The index of the last frame at or before `t`; -1 when none is.
function frameIndexAt(frames, t) {
  let low = 0, high = frames.length - 1, found = -1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (frames[middle].t <= t) { found = middle; low = middle + 1; } else high = middle - 1;
  }
  return found;
}

// The merged picture after every frame, kept every `every` frames (and
// after the first), with the time of the latest clock section in it. The
// sections are never changed once made (a message replaces them whole), so
// a kept picture shares them with the frames.
function keepPictures(frames, every) {
  const kept = [];
  const scratch = {};
  let clockT = 0;
  frames.forEach((frame, index) => {
    lib.mergeMessage(scratch, frame.p);
    if (frame.p.clock) clockT = frame.t;
    if (index % every === 0) kept.push({ index, picture: Object.assign({}, scratch), clockT });
  });
  return kept;
}

// The picture at `t` from scratch: every frame up to it merged.
function pictureAt(frames, t) {
  const picture = {};
  for (let i = 0; i <= frameIndexAt(frames, t); ++i) lib.mergeMessage(picture, frames[i].p);
  return picture;
}

// The speed one step faster (+1) or slower (-1), staying within 0.25× to 8×.
function nextSpeed(speed, step) {
  const at = SPEEDS.indexOf(speed);
  const from = at < 0 ? SPEEDS.indexOf(1) : at;
  return SPEEDS[Math.min(SPEEDS.length - 1, Math.max(0, from + step))];
}

function speedText(speed) { return speed + "\u00d7"; }

// The moment of ?t=SECONDS in milliseconds, within the game; null when the
// query names none.
function momentOf(search, durationMs) {
  const t = lib.readQuery(search).t;
  if (t === undefined || !/^\d+(\.\d+)?$/.test(t)) return null;
  return Math.min(durationMs, Math.round(Number(t) * 1000));
}

// "/games/7?t=12.3": the replay at `ms`, to the tenth of a second below.
function momentPath(id, ms) {
  return lib.gamePath(id) + "?t=" + String(Math.floor(Math.max(0, ms) / 100) / 10);
}

// What a key does: {toggle}, {by: ms}, {speed: ±1}, {to: fraction of the
// game}; null for a key of no use here.
function keyAction(key) {
  if (key === " " || key === "Spacebar") return { toggle: true };
  if (key === "ArrowLeft") return { by: -STEP_MS };
  if (key === "ArrowRight") return { by: STEP_MS };
  if (key === "[") return { speed: -1 };
  if (key === "]") return { speed: +1 };
  if (key === "Home") return { to: 0 };
  if (key === "End") return { to: 1 };
  if (/^[0-9]$/.test(key)) return { to: Number(key) / 10 };
  return null;
}

// "0:12 rows removed".
function markText(mark) { return lib.clockOf(mark.t / 1000) + " " + (MARK_WORDS[mark.kind] || mark.kind); }

// --- The page.

const replay = {
  id: null,
  duration: 0,
  frames: [],
  marks: [],
  kept: [],
  t: 0,          // the moment shown, in ms of the game
  next: 0,       // the first frame not yet applied
  clockT: 0,     // when the clock section shown came
  playing: false,
  ended: false,
  speed: 1,
  fromT: 0,      // while playing: the moment at `fromWall`
  fromWall: 0,
  ready: false,
};

function apply(frame) {
  receive(frame.p);
  if (frame.p.clock) replay.clockT = frame.t;
}

// Applies the frames up to `t`; true when any was.
function advance(t) {
  const before = replay.next;
  while (replay.next < replay.frames.length && replay.frames[replay.next].t <= t) apply(replay.frames[replay.next++]);
  replay.t = t;
  return replay.next !== before;
}

// From the whole picture kept nearest before frame `index`.
function restoreBefore(index) {
  let entry = replay.kept[0];
  for (const kept of replay.kept) if (kept.index <= index) entry = kept;
  for (const key of Object.keys(picture)) delete picture[key];
  Object.assign(picture, entry.picture);
  replay.next = entry.index + 1;
  replay.clockT = entry.clockT;
  // The games seen to end are those of the picture from here on.
  ends.reset();
  ends.note(picture, -1, performance.now());
}

function seek(ms) {
  const t = Math.min(replay.duration, Math.max(0, Math.round(ms)));
  const index = frameIndexAt(replay.frames, t);
  const shown = replay.next - 1;
  if (index < shown || index - shown > KEEP_EVERY) restoreBefore(Math.max(0, index));
  advance(t);
  replay.ended = t >= replay.duration;
  if (replay.playing) { replay.fromT = t; replay.fromWall = performance.now(); }
  draw();
  showTime();
  showState();
}

function tick() {
  if (!replay.playing) return;
  const t = Math.min(replay.duration, replay.fromT + (performance.now() - replay.fromWall) * replay.speed);
  if (advance(t)) draw(); else showClock();
  showTime();
  if (t >= replay.duration) {
    replay.playing = false;
    replay.ended = true;
    showState();
    return;
  }
  requestAnimationFrame(tick);
}

function play() {
  if (replay.playing) return;
  if (replay.t >= replay.duration) seek(0);
  replay.playing = true;
  replay.ended = false;
  replay.fromT = replay.t;
  replay.fromWall = performance.now();
  showState();
  requestAnimationFrame(tick);
}

function pause() {
  replay.playing = false;
  showState();
}

function setSpeed(speed) {
  if (replay.playing) { replay.fromT = replay.t; replay.fromWall = performance.now(); }
  replay.speed = speed;
  document.getElementById("speed").value = String(speed);
  showState();
}

function showTime() {
  const text = lib.clockOf(replay.t / 1000) + " / " + lib.clockOf(replay.duration / 1000);
  const time = document.getElementById("time");
  if (time.textContent !== text) time.textContent = text;
  document.getElementById("seek").value = String(replay.t);
  const moment = momentPath(replay.id, replay.t);
  const link = document.getElementById("moment");
  if (link.getAttribute("href") !== moment) link.setAttribute("href", moment);
}

// The play button and the status line; the status, a live region, only
// changes on what the viewer did or at the end.
function showState() {
  document.getElementById("play").textContent = replay.playing ? "Pause" : "Play";
  let text;
  if (replay.playing) text = "Playing at " + speedText(replay.speed) + ".";
  else if (replay.ended) text = "The end of the game as recorded.";
  else text = "Paused at " + lib.clockOf(replay.t / 1000) + ".";
  say(text);
}

function showHeader(game) {
  const nicks = (game.players || ["", ""]).map(shownText);
  const title = "Replay: " + nicks[0] + " vs " + nicks[1];
  document.getElementById("title").textContent = title;
  document.title = title + " - Tessarin";
  const parts = [gameResultText(game), whenText(game.started), shownText(game.description || ""), game.server || ""];
  document.getElementById("where").textContent = parts.filter(Boolean).join(" · ");
  const log = document.getElementById("log");
  log.replaceChildren("The recording as text: ", link(game.log || lib.gamePath(replay.id) + ".log", "download"),
                      ". Players: ", link(playerPath(game.players[0]), nicks[0]), ", ",
                      link(playerPath(game.players[1]), nicks[1]), ".");
}

// The marks under the seek bar, and the same moments as buttons in the panel.
function showMarks() {
  const ticks = [], buttons = [];
  for (const mark of replay.marks) {
    const notch = document.createElement("span");
    // Not the kind alone: "end" names the board's ends in game.js, which sizes them.
    notch.className = "mark-" + mark.kind;
    notch.style.left = (replay.duration > 0 ? (100 * mark.t) / replay.duration : 0) + "%";
    ticks.push(notch);
    const button = element("button", { type: "button", class: "mark-" + mark.kind }, markText(mark));
    button.addEventListener("click", () => seek(mark.t));
    buttons.push(element("li", {}, button));
  }
  document.getElementById("ticks").replaceChildren(...ticks);
  document.getElementById("marks").replaceChildren(...buttons);
}

function onKey(event) {
  if (!replay.ready || event.ctrlKey || event.metaKey || event.altKey) return;
  const action = keyAction(event.key);
  if (!action) return;
  // Space on a focused button presses it, and opens a focused list: as
  // everywhere (on the Play button that plays or pauses too).
  if (action.toggle && ["BUTTON", "SELECT"].includes(event.target.tagName)) return;
  event.preventDefault();
  if (event.repeat && action.toggle) return;
  if (action.toggle) replay.playing ? pause() : play();
  else if (action.by) seek(replay.t + action.by);
  else if (action.speed) setSpeed(nextSpeed(replay.speed, action.speed));
  else seek(action.to * replay.duration);
}

function wireControls() {
  document.getElementById("play").addEventListener("click", () => (replay.playing ? pause() : play()));
  document.getElementById("speed").addEventListener("change", event => setSpeed(Number(event.target.value)));
  document.getElementById("seek").addEventListener("input", event => seek(Number(event.target.value)));
  document.addEventListener("keydown", onKey);
  for (const id of ["play", "speed", "seek"]) document.getElementById(id).disabled = false;
  document.getElementById("seek").max = String(replay.duration);
}

async function startReplay() {
  startGame();
  page.clockElapsed = () => replay.t - replay.clockT;
  document.getElementById("kept").replaceChildren(KEPT_WORDS + " ", link("/games", "All recorded games"));
  replay.id = gameIdOfPath(location.pathname);
  if (replay.id === null) { say("This address names no game."); return; }
  let game, pictures;
  try {
    const missing = "There is no such game: it may have been deleted.";
    [game, pictures] = await Promise.all([fetchJson(lib.gamePath(replay.id) + ".json", missing),
                                          fetchJson(lib.gamePath(replay.id) + ".replay.json", missing)]);
  } catch (error) {
    say("The game could not be loaded: " + error.message);
    return;
  }
  showHeader(game);
  replay.frames = Array.isArray(pictures.frames) ? pictures.frames : [];
  replay.marks = Array.isArray(pictures.marks) ? pictures.marks : [];
  replay.duration = Math.max(0, Number(pictures.duration) || 0);
  if (replay.frames.length === 0) { say("This recording holds no picture."); return; }
  replay.kept = keepPictures(replay.frames, KEEP_EVERY);
  showMarks();
  wireControls();
  replay.ready = true;
  const moment = momentOf(location.search, replay.duration);
  seek(moment === null ? 0 : moment);
}

if (typeof window === "undefined") {
  module.exports = { SPEEDS, frameIndexAt, keepPictures, pictureAt, nextSpeed, speedText, momentOf, momentPath, keyAction,
                     markText };
} else {
  startReplay();
}
