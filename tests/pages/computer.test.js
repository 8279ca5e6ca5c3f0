// The play page's computer choice, meta/pages/computer.js, under Node: what
// the box shows for each state the metaserver sends.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const path = require("node:path");
const computer = require(path.join(__dirname, "../../meta/pages/computer.js"));

test("each state of the computer shows its own line, and the levels only when offered", () => {
  const cases = [
    [undefined, null],
    [{ state: "" }, null],
    [{ state: "offered", level: 0, text: "" }, { levels: true, away: false, count: "" }],
    [{ state: "countdown", level: 2, seconds: 3, text: "The computer plays in 3" },
     { levels: false, away: true, count: "3", line: "The computer plays in 3" }],
    [{ state: "seated", level: 4, text: "" }, { levels: false, away: true, line: "You play the computer (level 4)" }],
    [{ state: "refused", level: 1, text: "This site: no" }, { levels: false, away: false, line: "This site: no" }],
    [{ state: "gone", level: 1, text: "The computer left: its player left" },
     { levels: false, away: false, line: "The computer left: its player left" }],
  ];
  for (const [status, expected] of cases) {
    const view = computer.computerView(status);
    if (expected === null) {
      assert.strictEqual(view, null, JSON.stringify(status));
      continue;
    }
    for (const key of Object.keys(expected)) assert.strictEqual(view[key], expected[key], JSON.stringify(status) + " " + key);
  }
});

test("the offer keeps what the last bot's going said", () => {
  assert.strictEqual(computer.computerView({ state: "offered", text: "The computer left: x" }).text, "The computer left: x");
});

test("levels run from the beginner's to the strongest", () => {
  assert.deepStrictEqual(computer.LEVELS, [1, 2, 3, 4, 5]);
  assert.strictEqual(computer.levelName(1), "1 (beginner)");
  assert.strictEqual(computer.levelName(5), "5 (strongest)");
});

test("after the site restarted, the computer the player had is asked for again, once", () => {
  // A run of computer statuses as the page sees them, and the level it asks
  // for at each (0: none).
  const runs = [
    ["a restart mid-game",
     [[{ state: "offered", text: "" }, 0], [{ state: "countdown", level: 3, seconds: 3 }, 0],
      [{ state: "seated", level: 3 }, 0], [{ state: "offered", level: 0, text: "" }, 3],
      [{ state: "offered", level: 0, text: "" }, 0], [{ state: "countdown", level: 3, seconds: 3 }, 0]]],
    ["the computer left by itself",
     [[{ state: "seated", level: 2 }, 0], [{ state: "gone", level: 2, text: "The computer left: idle" }, 0],
      [{ state: "offered", level: 0, text: "The computer left: idle" }, 0]]],
    ["left, and the offer came in the same picture",
     [[{ state: "seated", level: 2 }, 0], [{ state: "offered", level: 0, text: "The computer left: idle" }, 0]]],
    ["refused", [[{ state: "refused", level: 4, text: "This site: busy" }, 0], [{ state: "offered", text: "" }, 0]]],
  ];
  for (const [name, steps] of runs) {
    let wanted = 0;
    steps.forEach(([status, asked], i) => {
      const next = computer.followComputer(wanted, status);
      wanted = next.wanted;
      assert.strictEqual(next.ask, asked, name + ", step " + i);
    });
  }
});
