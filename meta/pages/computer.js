// The play page's choice of the computer as opponent, and its countdown.
// The metaserver says in each picture's status.computer what there is to
// show ("offered" when the player is alone where the site may seat a bot;
// "countdown" with the seconds left; "seated"; "gone" or "refused" with
// why); this script draws it into #computer and sends {"computer":N} when a
// level is chosen, {"computer":0} to send the bot away, through the seat
// that play.js exposes as window.seat. Everything shown is set as text.
"use strict";

const LEVELS = [1, 2, 3, 4, 5];

// What the box says for a computer status: a heading line, whether the
// level buttons are offered, and whether the bot may be sent away.
function computerView(computer) {
  const c = computer || {};
  switch (c.state) {
    case "offered":
      return { line: "Nobody to play? Play the computer:", text: c.text || "", levels: true, away: false, count: "" };
    case "countdown":
      return { line: c.text || "The computer plays in " + c.seconds, text: "Get ready.", levels: false, away: true,
               count: String(c.seconds || "") };
    case "seated":
      return { line: "You play the computer (level " + c.level + ")", text: "", levels: false, away: true, count: "" };
    case "gone":
    case "refused":
      return { line: c.text || "", text: "", levels: false, away: false, count: "" };
    default:
      return null;
  }
}

// The level to ask for again by itself, or 0: after this site went away and
// came back (a restart), the page sits down again and is offered the
// computer anew; the player who was playing it gets it back at the same
// level, as the page gets its seat back. `remembered` is the level the
// player last played here (0: none, or the bot left for its own reasons).
function levelToAskAgain(remembered, computer) {
  const c = computer || {};
  return c.state === "offered" && LEVELS.includes(remembered) ? remembered : 0;
}

// What to remember after a computer status: the level while it plays or
// counts down, nothing once it left or was refused, else as it was.
function levelToRemember(remembered, computer) {
  const c = computer || {};
  if (c.state === "seated" || c.state === "countdown") return c.level;
  if (c.state === "gone" || c.state === "refused") return 0;
  return remembered;
}

function setText(element, words) { if (element.textContent !== words) element.textContent = words; }

function levelName(level) {
  return level === 1 ? "1 (beginner)" : level === 5 ? "5 (strongest)" : String(level);
}

if (typeof document !== "undefined") {
  document.addEventListener("DOMContentLoaded", () => {
    const box = document.getElementById("computer");
    if (!box) return;
    box.setAttribute("aria-live", "polite");
    const line = document.createElement("p");
    const count = document.createElement("p");
    count.className = "computer-count";
    const text = document.createElement("p");
    const levels = document.createElement("div");
    levels.className = "computer-levels";
    for (const level of LEVELS) {
      const button = document.createElement("button");
      button.type = "button";
      button.textContent = "Level " + levelName(level);
      button.dataset.level = String(level);
      button.addEventListener("click", () => window.seat && window.seat.send({ computer: level }));
      levels.appendChild(button);
    }
    // Kept for this page's visit only (a tab of its own), across the site's restarts.
    const key = "tessarin.computer." + location.pathname;
    const recall = () => { try { return Number(sessionStorage.getItem(key)) || 0; } catch (e) { return 0; } };
    const remember = level => { try { sessionStorage.setItem(key, String(level)); } catch (e) { /* storage off */ } };
    const away = document.createElement("button");
    away.type = "button";
    away.textContent = "Send the computer away";
    away.addEventListener("click", () => { remember(0); if (window.seat) window.seat.send({ computer: 0 }); });
    let askedAgain = false;
    box.append(line, count, text, levels, away);
    box.hidden = true;

    document.addEventListener("seat-status", event => {
      const computer = (event.detail || {}).computer;
      const again = askedAgain ? 0 : levelToAskAgain(recall(), computer);
      if (again > 0 && window.seat) {
        askedAgain = true;
        window.seat.send({ computer: again });
      }
      if (computer && computer.state !== "offered") askedAgain = false;
      remember(levelToRemember(recall(), computer));
      const view = computerView(computer);
      box.hidden = view === null;
      if (view === null) return;
      // Set only when the words change: the box is a live region, read out
      // again whenever its text is replaced, and this runs at every picture.
      setText(line, view.line);
      setText(count, view.count);
      count.hidden = view.count === "";
      setText(text, view.text);
      text.hidden = view.text === "";
      levels.hidden = !view.levels;
      away.hidden = !view.away;
    });
  });
}

if (typeof module !== "undefined") module.exports = { LEVELS, computerView, levelName, levelToAskAgain, levelToRemember };
