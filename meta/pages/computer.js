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

// The level of computer the player has (seated or counting down), kept
// while it plays; 0 once it left by itself ("gone") or was refused.
function wantedLevel(wanted, computer) {
  const c = computer || {};
  if (c.state === "countdown" || c.state === "seated") return c.level || wanted;
  if (c.state === "gone" || c.state === "refused") return 0;
  return wanted;
}

// The site restarted: the page sat down again under its nickname, but the
// new process knows nothing of the computer it had, and offers it afresh
// (an offer with no words of a bot that left). The level to ask for again,
// or 0.
function askAgain(wanted, computer) {
  const c = computer || {};
  return wanted > 0 && c.state === "offered" && !c.text ? wanted : 0;
}

// One status further: the level to ask for now (0: none) and the level
// kept. Asked once: the countdown that follows keeps the level again.
function followComputer(wanted, computer) {
  const ask = askAgain(wanted, computer);
  return { ask, wanted: ask ? 0 : wantedLevel(wanted, computer) };
}

function setText(element, words) { if (element.textContent !== words) element.textContent = words; }

function levelName(level) {
  return level === 1 ? "1 (beginner)" : level === 5 ? "5 (strongest)" : String(level);
}

if (typeof document !== "undefined") {
  document.addEventListener("DOMContentLoaded", () => {
    const box = document.getElementById("computer");
    if (!box) return;
    let wanted = 0;  // the level of the computer this player has, to ask for again after a restart of the site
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
    const away = document.createElement("button");
    away.type = "button";
    away.textContent = "Send the computer away";
    away.addEventListener("click", () => { wanted = 0; if (window.seat) window.seat.send({ computer: 0 }); });
    box.append(line, count, text, levels, away);
    box.hidden = true;

    document.addEventListener("seat-status", event => {
      const computer = (event.detail || {}).computer;
      const next = followComputer(wanted, computer);
      wanted = next.wanted;
      if (next.ask && window.seat) window.seat.send({ computer: next.ask });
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

if (typeof module !== "undefined") module.exports = { LEVELS, computerView, levelName, followComputer };
