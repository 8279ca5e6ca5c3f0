// Keeps the list page live. The rows are the server's own: on each message
// of /events the page of the same order is fetched again and its rows replace
// these, so that the columns, their wording and the sort orders are written
// once, by the metaserver, and the page reads the same with or without this
// script.
"use strict";

// "Live: updated 2026-12-16 17:05:00 UTC." for the list's "generated" time
// ("2026-12-16T17:05:00Z").
function updatedText(generated) {
  const shown = generated.length === 20 ? generated.slice(0, 10) + " " + generated.slice(11, 19) + " UTC" : generated;
  return "Live: updated " + shown + ".";
}

const PAUSED_TEXT = "Live updates paused; reconnecting.";

function keepListLive() {
  const status = document.getElementById("status");
  if (!window.EventSource || !window.fetch || !window.DOMParser) return;
  let asked = 0;  // the latest list asked for; an older answer that comes later is dropped
  async function refresh(generated) {
    const mine = ++asked;
    const response = await fetch(location.pathname + location.search, { cache: "no-store" });
    if (!response.ok) throw new Error("the list page answered " + response.status);
    const text = await response.text();
    if (mine !== asked) return;
    // Our own page, its descriptions escaped by the server; a parsed
    // document runs no script and loads no image.
    const fresh = new DOMParser().parseFromString(text, "text/html").getElementById("servers");
    if (!fresh) throw new Error("the list page has no rows");
    const rows = document.getElementById("servers");
    rows.replaceChildren(...Array.from(fresh.rows));
    rows.dataset.count = fresh.dataset.count;
    status.textContent = updatedText(generated);
  }
  const paused = () => { status.textContent = PAUSED_TEXT; };
  const events = new EventSource("/events");
  events.onmessage = event => { refresh(JSON.parse(event.data).generated).catch(paused); };
  events.onerror = paused;
}

if (typeof module !== "undefined") module.exports = { updatedText, PAUSED_TEXT };
else keepListLive();
