/*
 * Turns a request's path into a finished reply and writes the metrics text. Respond settles the
 * path, then the method, then the branch; the list page, the JSON, the event stream and the
 * redirect to a seat all read one shared set of bodies. That set is replaced in a cycle:
 * RebuildDueAt tells when, StartRebuild takes a snapshot and raises a flag, and Install swaps in
 * the result and lowers it. A StartRebuild that is never followed by Install therefore stops later
 * rebuilds from coming due.
 */
#include "site.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "list_render.h"
#include "metrics_text.h"
#include "page_files.h"

namespace meta {

namespace {

// The value of `name` in a query such as "sort=players&x=1"; "" when absent.
std::string QueryValue(const std::string& query, const std::string& name) {
  // Looks at one "name=value" pair between ampersands at a time. The `<=` lets the position equal
  // the size, as with an empty query or one that ends in '&': the pair is then empty, matches
  // nothing, and the next step ends the loop.
  size_t at = 0;
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(at, end - at);
    // The '=' is part of the comparison, so "sorted=1" does not match "sort". The first match wins
    // when a name is repeated, the value is returned without decoding escapes, and "sort=" gives
    // the same empty result as no "sort" at all.
    if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return "";
}

// live.html with the page's own part (watch-part.html, play-part.html) in
// place of its "<!--page-->" line; made once.
std::shared_ptr<const std::string> LivePageText(bool play) {
  // The statics are set up in order on the first call, and both pages are built then, whichever
  // was asked for. The lambda can use `frame` without a capture because it is static. A part
  // without text leaves the middle of its page empty.
  static const page_frame frame = SplitPageFile("live.html", "<!--page-->");
  auto around = [](const char* part) {
    std::shared_ptr<const std::string> text = PageFileText(part);
    return std::make_shared<const std::string>(frame.before + (text ? *text : "") + frame.after);
  };
  static const auto watch = around("watch-part.html");
  static const auto seat = around("play-part.html");
  return play ? seat : watch;
}

// For a live path that names no listed server: a game page would only wait
// for a refusal, so a newcomer is sent back to the list instead. Nothing of
// the path is written into it.
const char kNotListedPage[] =
    "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>No such server on the list</title>\n<link rel=\"stylesheet\" href=\"/pages/list.css\">\n"
    "</head>\n<body>\n<main>\n<h1>No such server on the list</h1>\n"
    "<p>This site shows games only of the servers on its list. This one has left it, or the address is "
    "not written as the list writes it.</p>\n"
    "<p><a href=\"/\">Back to the list of servers</a></p>\n</main>\n</body>\n</html>\n";

}  // namespace

// The form of the address is tested first, so a malformed one gets the plain text whatever
// `listed` says.
site_reply LivePage(const live_path& path, bool listed) {
  if (!WellFormedWhere(path.where)) return site::Plain(404, "Not found: a server is written as its IPv4 address and port");
  if (!listed) {
    static const auto notListed = std::make_shared<const std::string>(kNotListedPage);
    site_reply r = site::Page("text/html; charset=utf-8", notListed);
    // Page leaves the default 200. Only this reply's status changes; the static body is shared by
    // all such replies.
    r.status = 404;
    return r;
  }
  return site::Page(PageFileType("live.html"), LivePageText(path.play));
}

const char* StatusText(int status) {
  // A status without a case here goes out with the word "Error".
  switch (status) {
    case 200: return "OK";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
  }
  return "Error";
}

// Configuration, list and counters are kept as references, so all three must outlive the site.
// Changes to them show in the next reply that reads them.
site::site(const metaconf& config, registry& list, web_stats& stats)
    : config_(config), list_(list), stats_(stats) {}

site_reply site::Plain(int status, const std::string& text) {
  site_reply r;
  r.status = status;
  r.contentType = "text/plain; charset=utf-8";
  // Callers pass the text without a line end. No Cache-Control is set here, so a caller that needs
  // one adds it, as PlayNow does.
  r.body = std::make_shared<const std::string>(text + "\n");
  return r;
}

site_reply site::Page(const std::string& contentType, std::shared_ptr<const std::string> body) {
  site_reply r;
  r.contentType = contentType;
  r.body = std::move(body);
  r.headers.push_back({"Cache-Control", "no-store"});
  // Compares only the 9 characters of "text/html", so the charset after it does not matter; a
  // style sheet or script gets no policy header.
  if (contentType.compare(0, 9, "text/html") == 0)
    r.headers.push_back({"Content-Security-Policy",
                         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                         "connect-src 'self'"});
  return r;
}

site_reply site::NotAllowed() {
  site_reply r = Plain(405, "Only GET and HEAD");
  // HTTP requires a 405 to name the methods that are allowed.
  r.headers.push_back({"Allow", "GET, HEAD"});
  return r;
}

// The first build runs StartRebuild and Install within this one call, so the flag is down again on
// return. Later calls hand out the installed set even when the list has changed since, and leave
// the rebuilding to the program.
std::shared_ptr<const list_bodies> site::Bodies(int64_t nowMs, time_t wall) {
  // Only the first: at start the list holds no listed server yet, so this
  // build is quick.
  if (bodies_ == nullptr) Install(BuildListBodies(StartRebuild(nowMs, wall)));
  return bodies_;
}

std::shared_ptr<const std::string> site::ServersJson(int64_t nowMs, time_t wall) { return Bodies(nowMs, wall)->json; }

std::shared_ptr<const std::string> site::ListPageBody(sort_key key, int64_t nowMs, time_t wall) {
  // The numeric value of the sort key is the index, so the order of `pages` must follow that of
  // the enum.
  return Bodies(nowMs, wall)->pages[static_cast<int>(key)];
}

int64_t site::RebuildDueAt() const {
  if (rebuilding_) return kNever;  // the next is looked at once this one is in
  // With nothing built yet, the smallest time there is counts as due on any clock.
  if (bodies_ == nullptr) return std::numeric_limits<int64_t>::min();
  if (bodies_->version == list_.version) return kNever;
  // Counted from the start of the last rebuild, not its end. If that started at 5000 and the list
  // has changed, the next is due at 6000; if the first change comes at 9000, the result is still
  // 6000, already past, so it is due at once.
  return builtAt_ + kRebuildMs;
}

list_snapshot site::StartRebuild(int64_t nowMs, time_t wall) {
  // Raised before the snapshot is taken and lowered only by Install, which keeps a second rebuild
  // from coming due while this one is being built. A list change in the meantime is not lost: the
  // versions differ after Install, and RebuildDueAt then gives a time again.
  rebuilding_ = true;
  builtAt_ = nowMs;
  list_snapshot snapshot = SnapshotOf(list_, config_.publicaddress);
  snapshot.wall = wall;
  // Calling an unset std::function throws, so the notes are read only when the program has set a
  // source for them.
  if (rowNotes) AddNotes(rowNotes(), &snapshot);
  return snapshot;
}

void site::Install(std::shared_ptr<const list_bodies> built) {
  // Readers that still hold the old bodies keep them through their own shared pointers; the old
  // set is freed when the last one lets go.
  rebuilding_ = false;
  bodies_ = std::move(built);
}

site_reply site::PlayNow(int64_t nowMs, time_t wall) {
  // The pointer Bodies returns is gone at the end of this statement. The reference stays good
  // because `bodies_` holds the same set, so nothing below may call Install before the last use of
  // `where`.
  const std::string& where = Bodies(nowMs, wall)->playNow;
  if (where.empty()) {
    static const auto noSeat = std::make_shared<const std::string>(NoSeatPage());
    return Page("text/html; charset=utf-8", noSeat);
  }
  // See Other: the browser asks for the seat's page with GET, and the
  // answer, which changes with the list, is never cached.
  site_reply r = Plain(303, "A seat: /play/" + where);
  // A path without a host, so the browser stays on whatever name it used to reach the site.
  r.headers.push_back({"Location", "/play/" + where});
  r.headers.push_back({"Cache-Control", "no-store"});
  return r;
}

// There are two ways in: a loopback client that did not come through the proxy, or an address in
// `metricsfrom`, by either route. A loopback address named by the proxy therefore passes only if
// it is in that list.
bool site::MayReadMetrics(uint32_t client, bool viaProxy) const {
  return (IsLoopback(client) && !viaProxy) ||
         std::find(config_.metricsfrom.begin(), config_.metricsfrom.end(), client) != config_.metricsfrom.end();
}

site_reply site::Respond(const std::string& method, const std::string& target, uint32_t client, int64_t nowMs,
                         time_t wall, bool viaProxy) {
  // Counted before anything is checked, so replies such as 404 and 405 are included.
  ++stats_.requests;
  size_t question = target.find('?');
  // Without a '?' the position is npos, and substr then takes the whole target.
  std::string path = target.substr(0, question);
  // The test for npos is needed: npos + 1 wraps round to 0, and the whole target would be taken
  // for the query.
  std::string query = question == std::string::npos ? "" : target.substr(question + 1);
  live_path live;
  bool isLive = ParseLivePath(path, &live);
  // The pages' styles and scripts: /pages/list.js, /pages/live.css, ...
  const std::string assets = "/pages/";
  // "/pages/list.js" gives "list.js"; a path outside that directory gives an empty name.
  std::string asset = path.compare(0, assets.size(), assets) == 0 ? path.substr(assets.size()) : "";
  bool isAsset = IsPageAsset(asset);
  // A path added here also needs a branch below, since the last `else` answers whatever is left
  // with the list page.
  const char* known[] = {"/", "/servers.json", "/metrics", "/events", "/play"};
  if (!isLive && !isAsset &&
      std::find_if(std::begin(known), std::end(known), [&](const char* k) { return path == k; }) == std::end(known))
    return Plain(404, "Not found");
  // Comes after the path check, so a POST to an unknown path gets 404 and a POST to "/events" gets
  // 405. HEAD takes the same branches as GET, and its reply carries the body too.
  if (method != "GET" && method != "HEAD") return NotAllowed();
  // Asks the registry itself, not the last built bodies, so the answer can be newer than the list
  // page the reader came from.
  if (isLive) return LivePage(live, ListedAt(list_, live.where, config_.publicaddress, nullptr) != nullptr);
  if (isAsset) return Page(PageFileType(asset), PageFileText(asset));
  if (path == "/play") return PlayNow(nowMs, wall);
  site_reply r;
  // For the JSON, the metrics and the event stream. The other returns below build a reply of their
  // own and drop this one.
  r.headers.push_back({"Cache-Control", "no-store"});
  if (path == "/servers.json") {
    r.contentType = "application/json";
    r.body = ServersJson(nowMs, wall);
    // Lets scripts on other sites' pages read the list.
    r.headers.push_back({"Access-Control-Allow-Origin", "*"});
  } else if (path == "/metrics") {
    // Tested before the text is put together, so a refused client costs no formatting.
    if (!MayReadMetrics(client, viaProxy)) return Plain(403, "Metrics are for the operator");
    r.contentType = "text/plain; version=0.0.4; charset=utf-8";
    r.body = std::make_shared<const std::string>(MetricsText());
  } else if (path == "/events") {
    r.contentType = "text/event-stream";
    r.eventStream = true;
    r.body = ServersJson(nowMs, wall);
  } else {
    // The order used when the query has no "sort" or an empty one. A name that ParseSortKey does
    // not know is answered with 400 and does not fall back to this.
    sort_key key = sort_key::waiting;
    std::string name = QueryValue(query, "sort");
    if (!name.empty() && !ParseSortKey(name, &key)) return Plain(400, "Unknown sort order");
    return Page("text/html; charset=utf-8", ListPageBody(key, nowMs, wall));
  }
  return r;
}

// Built anew for each call from the counters as they stand. Each metric is one MetricHelp followed
// by its values; the text format wants the lines of one metric together, so a new label belongs
// right after the others of its name.
std::string site::MetricsText() const {
  std::string out;
  const registry_counters& c = list_.counters;
  MetricHelp(&out, "tessarin_meta_entries", "gauge", "Entries held, by state.");
  // Every state gets a line, also when its count is zero, so a series does not come and go.
  for (int i = 0; i < kEntryStates; ++i) {
    entry_state state = static_cast<entry_state>(i);
    MetricValue(&out, std::string("tessarin_meta_entries{state=\"") + EntryStateName(state) + "\"}",
                static_cast<uint64_t>(list_.Count(state)));
  }
  MetricHelp(&out, "tessarin_meta_hints_waiting", "gauge",
             "Announcements of servers not yet listed waiting for a challenge.");
  MetricValue(&out, "tessarin_meta_hints_waiting", list_.Pacer().Waiting());
  MetricHelp(&out, "tessarin_meta_announcements_received_total", "counter", "Datagrams on the announcement port.");
  MetricValue(&out, "tessarin_meta_announcements_received_total", c.announcements);
  MetricHelp(&out, "tessarin_meta_announcements_dropped_total", "counter",
             "Announcements not read, by reason, or beyond a listed source's rate.");
  // Starts at 1: the parse result with value 0 gets no line among the dropped.
  for (int i = 1; i < kParseResults; ++i)
    MetricValue(&out,
                std::string("tessarin_meta_announcements_dropped_total{reason=\"") +
                    ParseResultName(static_cast<parse_result>(i)) + "\"}",
                c.parseRejected[i]);
  // Same metric as the loop above but taken from the drop reasons' array, hence written on its own
  // with a fixed label.
  MetricValue(&out, "tessarin_meta_announcements_dropped_total{reason=\"rate\"}",
              c.dropped[static_cast<int>(drop_reason::rate)]);
  MetricHelp(&out, "tessarin_meta_hints_taken_total", "counter",
             "Announcements taken as a request for a challenge, from listed servers and from new ones.");
  MetricValue(&out, "tessarin_meta_hints_taken_total{from=\"listed\"}", c.hintsFromListed);
  MetricValue(&out, "tessarin_meta_hints_taken_total{from=\"new\"}", c.hintsForNew);
  MetricHelp(&out, "tessarin_meta_hints_dropped_total", "counter",
             "Announcements of servers not yet listed that got no challenge, by reason.");
  // Starts at 1 as well, so the drop reason with value 0 is not reported under this name.
  for (int i = 1; i < kDropReasons; ++i)
    MetricValue(&out,
                std::string("tessarin_meta_hints_dropped_total{reason=\"") +
                    DropReasonName(static_cast<drop_reason>(i)) + "\"}",
                c.dropped[i]);
  MetricHelp(&out, "tessarin_meta_challenges_sent_total", "counter",
             "Challenges sent, to listed servers, to saved ones and to new ones.");
  MetricValue(&out, "tessarin_meta_challenges_sent_total{to=\"listed\"}", c.challengesListed);
  MetricValue(&out, "tessarin_meta_challenges_sent_total{to=\"restored\"}", c.challengesRestored);
  MetricValue(&out, "tessarin_meta_challenges_sent_total{to=\"new\"}", c.challengesNew);
  MetricHelp(&out, "tessarin_meta_answers_valid_total", "counter", "Answers to challenges with a valid token.");
  MetricValue(&out, "tessarin_meta_answers_valid_total", c.answersValid);
  MetricHelp(&out, "tessarin_meta_answers_refused_total", "counter", "Answers to challenges refused, by reason.");
  // Unlike the two loops before it, this one starts at 0: each refusal has its line.
  for (int i = 0; i < kRefusals; ++i)
    MetricValue(&out,
                std::string("tessarin_meta_answers_refused_total{reason=\"") +
                    RefusalName(static_cast<refusal>(i)) + "\"}",
                c.answersRefused[i]);
  MetricHelp(&out, "tessarin_meta_pongs_unexpected_total", "counter",
             "Datagrams on the challenge socket that answered nothing, bare PONGs included.");
  MetricValue(&out, "tessarin_meta_pongs_unexpected_total", c.pongsUnexpected);
  MetricHelp(&out, "tessarin_meta_servers_listed_total", "counter", "Servers that joined the list.");
  MetricValue(&out, "tessarin_meta_servers_listed_total", c.listedTotal);
  MetricHelp(&out, "tessarin_meta_servers_unlisted_total", "counter", "Servers that left the list.");
  MetricValue(&out, "tessarin_meta_servers_unlisted_total", c.unlistedTotal);
  MetricHelp(&out, "tessarin_meta_restored_forgotten_total", "counter",
             "Servers from the state file forgotten without an answer.");
  MetricValue(&out, "tessarin_meta_restored_forgotten_total", c.restoredForgotten);
  // With unverified=1: the probes of servers that answer PING only.
  MetricHelp(&out, "tessarin_meta_pings_sent_total", "counter",
             "Probe PINGs sent, each from a fresh port, to servers being probed and to unverified ones.");
  MetricValue(&out, "tessarin_meta_pings_sent_total{to=\"probing\"}", c.pingsProbing);
  MetricValue(&out, "tessarin_meta_pings_sent_total{to=\"unverified\"}", c.pingsUnverified);
  MetricHelp(&out, "tessarin_meta_pongs_received_total", "counter", "PONGs that answered a probe PING.");
  MetricValue(&out, "tessarin_meta_pongs_received_total", c.pongs);
  MetricHelp(&out, "tessarin_meta_probes_missed_total", "counter", "Probe PINGs left without a PONG.");
  MetricValue(&out, "tessarin_meta_probes_missed_total", c.probesMissed);
  MetricHelp(&out, "tessarin_meta_probes_refused_total", "counter",
             "Announcements of new servers not probed for want of room.");
  MetricValue(&out, "tessarin_meta_probes_refused_total", c.probingRefused);
  MetricHelp(&out, "tessarin_meta_probes_open", "gauge", "Probe PINGs waiting for their PONG.");
  MetricValue(&out, "tessarin_meta_probes_open", static_cast<uint64_t>(list_.ProbesOpen()));
  MetricHelp(&out, "tessarin_meta_http_clients", "gauge", "Open HTTP connections, by kind.");
  // Event streams are counted in "all" too, so adding the two values would count them twice.
  MetricValue(&out, "tessarin_meta_http_clients{kind=\"all\"}", static_cast<uint64_t>(stats_.connections));
  MetricValue(&out, "tessarin_meta_http_clients{kind=\"event_stream\"}", static_cast<uint64_t>(stats_.eventStreams));
  MetricHelp(&out, "tessarin_meta_http_connections_total", "counter", "HTTP connections accepted.");
  MetricValue(&out, "tessarin_meta_http_connections_total", stats_.accepted);
  MetricHelp(&out, "tessarin_meta_http_requests_total", "counter", "HTTP requests answered by path.");
  // Respond has already counted the request being answered, so a reading of "/metrics" includes
  // itself.
  MetricValue(&out, "tessarin_meta_http_requests_total", stats_.requests);
  MetricHelp(&out, "tessarin_meta_http_refused_total", "counter", "HTTP connections and requests refused, by reason.");
  MetricValue(&out, "tessarin_meta_http_refused_total{reason=\"maxconnections\"}", stats_.refusedConnections);
  MetricValue(&out, "tessarin_meta_http_refused_total{reason=\"connectionsperaddress\"}", stats_.refusedPerAddress);
  MetricValue(&out, "tessarin_meta_http_refused_total{reason=\"bad_request\"}", stats_.badRequests);
  MetricValue(&out, "tessarin_meta_http_refused_total{reason=\"header_too_large\"}", stats_.headerTooLarge);
  MetricValue(&out, "tessarin_meta_http_refused_total{reason=\"timeout\"}", stats_.timedOut);
  MetricValue(&out, "tessarin_meta_http_refused_total{reason=\"slow_reader\"}", stats_.slowReaders);
  MetricValue(&out, "tessarin_meta_http_refused_total{reason=\"connectionsperprefix\"}", stats_.refusedPerPrefix);
  MetricValue(&out, "tessarin_meta_http_refused_total{reason=\"long_lived\"}", stats_.refusedLongLived);
  MetricValue(&out, "tessarin_meta_http_refused_total{reason=\"descriptors\"}", stats_.refusedDescriptors);
  MetricHelp(&out, "tessarin_meta_http_evicted_total", "counter",
             "HTTP connections closed to make room for a newcomer, by what they were doing.");
  MetricValue(&out, "tessarin_meta_http_evicted_total{reason=\"idle\"}", stats_.evictedIdle);
  MetricValue(&out, "tessarin_meta_http_evicted_total{reason=\"unfinished\"}", stats_.evictedUnfinished);
  MetricHelp(&out, "tessarin_meta_http_accept_pauses_total", "counter",
             "Times accepting stopped for a moment, out of descriptors or memory.");
  MetricValue(&out, "tessarin_meta_http_accept_pauses_total", stats_.acceptPauses);
  // Appended as it comes, after the last line above, so the text has to bring its own help lines
  // and line ends.
  if (moreMetrics) out += moreMetrics();
  return out;
}

}  // namespace meta
