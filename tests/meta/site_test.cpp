// The web side's answers by path, method and client address, without sockets
// (the addresses other than loopback cannot be reached from a test otherwise).
#include "site.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "list_builder.h"

namespace {

const uint32_t kLoopback = 0x7F000001;
const uint32_t kStranger = 0xC0000207;  // 192.0.2.7

struct fixture {
  meta::metaconf config;
  meta::registry list{meta::registry_limits()};
  meta::web_stats stats;
  meta::site pages{config, list, stats};

  // A game server at `ip`:8550 announces itself at `nowMs` and answers the
  // challenge at once: listed.
  meta::endpoint ListServer(uint32_t ip, int64_t nowMs) {
    meta::endpoint game;
    game.ip = ip;
    game.port = 8550;
    meta::announcement a;
    a.version = "1.3.2";
    list.Announce(game, a, nowMs);
    list.Answered(game, a, 1, nowMs + 1, 0);
    return game;
  }

  // What the program's loop does at `nowMs`, here on the test's thread: a
  // rebuild when one is due.
  void RebuildIfDue(int64_t nowMs) {
    if (pages.RebuildDueAt() <= nowMs) pages.Install(meta::BuildListBodies(pages.StartRebuild(nowMs, 0)));
  }
  std::shared_ptr<const std::string> Json(int64_t nowMs) {
    RebuildIfDue(nowMs);
    return pages.ServersJson(nowMs, 0);
  }
};

const uint32_t kDocumentationAddress = 0xCB007105;  // 203.0.113.5

TEST(Site, AnswersEachPathMethodAndClientWithItsStatus) {
  fixture f;
  // The live pages are for listed servers; 192.0.2.7:8550 is not one.
  f.ListServer(kDocumentationAddress, 0);
  struct request_case {
    const char* method;
    const char* target;
    uint32_t client;
    int status;
    const char* contentType;
  };
  const request_case cases[] = {
      {"GET", "/", kStranger, 200, "text/html; charset=utf-8"},
      {"GET", "/?sort=rtt", kStranger, 200, "text/html; charset=utf-8"},
      {"HEAD", "/", kStranger, 200, "text/html; charset=utf-8"},
      {"GET", "/servers.json", kStranger, 200, "application/json"},
      {"GET", "/events", kStranger, 200, "text/event-stream"},
      {"GET", "/metrics", kLoopback, 200, "text/plain; version=0.0.4; charset=utf-8"},
      {"GET", "/metrics", 0x7F000105, 200, "text/plain; version=0.0.4; charset=utf-8"},
      {"GET", "/metrics", kStranger, 403, "text/plain; charset=utf-8"},
      {"GET", "/nothing", kStranger, 404, "text/plain; charset=utf-8"},
      {"GET", "/servers.json/", kStranger, 404, "text/plain; charset=utf-8"},
      {"POST", "/", kStranger, 405, "text/plain; charset=utf-8"},
      {"DELETE", "/servers.json", kStranger, 405, "text/plain; charset=utf-8"},
      {"POST", "/nothing", kStranger, 404, "text/plain; charset=utf-8"},
      {"GET", "/?sort=nonsense", kStranger, 400, "text/plain; charset=utf-8"},
      {"GET", "/watch/203.0.113.5:8550", kStranger, 200, "text/html; charset=utf-8"},
      {"HEAD", "/play/203.0.113.5:8550?x=1", kStranger, 200, "text/html; charset=utf-8"},
      {"GET", "/watch/192.0.2.7:8550", kStranger, 404, "text/html; charset=utf-8"},
      {"GET", "/play/192.0.2.7:8550", kStranger, 404, "text/html; charset=utf-8"},
      {"GET", "/watch/nowhere", kStranger, 404, "text/plain; charset=utf-8"},
      {"DELETE", "/watch/nowhere", kStranger, 405, "text/plain; charset=utf-8"},
      {"GET", "/pages/game.js", kStranger, 200, "text/javascript; charset=utf-8"},
      {"GET", "/pages/list.js?v=2", kStranger, 200, "text/javascript; charset=utf-8"},
      {"HEAD", "/pages/live.css", kStranger, 200, "text/css; charset=utf-8"},
      {"POST", "/pages/list.css", kStranger, 405, "text/plain; charset=utf-8"},
      {"GET", "/pages/nothing.js", kStranger, 404, "text/plain; charset=utf-8"},
      {"POST", "/pages/nothing.js", kStranger, 404, "text/plain; charset=utf-8"},
      {"GET", "/pages/live.html", kStranger, 404, "text/plain; charset=utf-8"},
      {"GET", "/pages/", kStranger, 404, "text/plain; charset=utf-8"},
      {"GET", "/pages/../pages/game.js", kStranger, 404, "text/plain; charset=utf-8"},
      {"GET", "/pages", kStranger, 404, "text/plain; charset=utf-8"},
  };
  for (const request_case& c : cases) {
    meta::site_reply r = f.pages.Respond(c.method, c.target, c.client, 0, 0);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.contentType, c.contentType) << c.method << " " << c.target;
    ASSERT_TRUE(r.body) << c.method << " " << c.target;
    EXPECT_EQ(r.eventStream, std::string(c.target) == "/events");
    if (c.status == 405) {
      ASSERT_FALSE(r.headers.empty());
      EXPECT_EQ(r.headers[0].first, "Allow");
      EXPECT_EQ(r.headers[0].second, "GET, HEAD");
    }
  }
}

std::string Header(const meta::site_reply& r, const std::string& name) {
  for (const auto& h : r.headers)
    if (h.first == name) return h.second;
  return "";
}

// The HTML pages load their scripts and styles from this site only, and
// nothing of a page is kept by a cache: a new build's pages and files are
// what the next load shows.
TEST(Site, PagesAndTheirFilesAreNeverCachedAndPagesLoadOnlyFromThisSite) {
  fixture f;
  const char* policy = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'";
  for (const char* target : {"/", "/?sort=rtt", "/watch/203.0.113.5:8550", "/play/203.0.113.5:8550"}) {
    meta::site_reply r = f.pages.Respond("GET", target, kStranger, 0, 0);
    EXPECT_EQ(Header(r, "Cache-Control"), "no-store") << target;
    EXPECT_EQ(Header(r, "Content-Security-Policy"), policy) << target;
  }
  for (const char* target : {"/pages/list.css", "/pages/live.css", "/pages/list.js", "/pages/game.js",
                             "/pages/watch.js", "/pages/play.js"}) {
    meta::site_reply r = f.pages.Respond("GET", target, kStranger, 0, 0);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(Header(r, "Cache-Control"), "no-store") << target;
    EXPECT_EQ(Header(r, "Content-Security-Policy"), "") << target;
  }
}

// The attribute values `name="/pages/..."` in a page, in order.
std::vector<std::string> PageLinks(const std::string& page, const std::string& name) {
  std::vector<std::string> links;
  const std::string start = " " + name + "=\"/pages/";
  for (size_t at = page.find(start); at != std::string::npos; at = page.find(start, at + 1)) {
    size_t from = at + start.size() - std::string("/pages/").size();
    links.push_back(page.substr(from, page.find('"', from) - from));
  }
  return links;
}

// Each page's scripts and styles are files of this site, served with their
// type; the policy allows nothing else, so the pages hold no inline script,
// style or event handler.
TEST(Site, EachPageLoadsItsScriptsAndStylesFromItsOwnFiles) {
  fixture f;
  f.ListServer(kDocumentationAddress, 0);
  struct page_case {
    const char* target;
    std::vector<std::string> scripts, styles;
  };
  const page_case cases[] = {
      {"/", {"/pages/list.js"}, {"/pages/list.css"}},
      {"/watch/203.0.113.5:8550", {"/pages/game.js", "/pages/watch.js"}, {"/pages/live.css"}},
      {"/play/203.0.113.5:8550", {"/pages/game.js", "/pages/play.js", "/pages/computer.js"}, {"/pages/live.css"}},
  };
  for (const page_case& c : cases) {
    SCOPED_TRACE(c.target);
    std::string page = *f.pages.Respond("GET", c.target, kStranger, 0, 0).body;
    EXPECT_EQ(PageLinks(page, "src"), c.scripts);
    EXPECT_EQ(PageLinks(page, "href"), c.styles);
    size_t scripts = 0;
    for (size_t at = page.find("<script"); at != std::string::npos; at = page.find("<script", at + 1)) {
      // At the end of the page, or deferred to its end (live.html loads
      // game.js in its head, before the page's own part).
      const std::string loaded = "<script src=\"/pages/", deferred = "<script defer src=\"/pages/";
      EXPECT_TRUE(page.compare(at, loaded.size(), loaded) == 0 || page.compare(at, deferred.size(), deferred) == 0)
          << page.substr(at, 40);
      EXPECT_EQ(page.compare(page.find('>', at), 10, "></script>"), 0) << page.substr(at, 60);
      ++scripts;
    }
    EXPECT_EQ(scripts, c.scripts.size());
    for (const char* inline_ : {"<style", " style=", " onclick=", " onload=", " onerror=", " onsubmit=", "javascript:"})
      EXPECT_EQ(page.find(inline_), std::string::npos) << inline_;
    for (const std::string& file : PageLinks(page, "src")) {
      meta::site_reply r = f.pages.Respond("GET", file, kStranger, 0, 0);
      EXPECT_EQ(r.status, 200) << file;
      EXPECT_EQ(r.contentType, "text/javascript; charset=utf-8") << file;
      EXPECT_FALSE(r.body->empty()) << file;
    }
    for (const std::string& file : PageLinks(page, "href")) {
      meta::site_reply r = f.pages.Respond("GET", file, kStranger, 0, 0);
      EXPECT_EQ(r.status, 200) << file;
      EXPECT_EQ(r.contentType, "text/css; charset=utf-8") << file;
    }
  }
  // A file is built once and shared by every answer.
  EXPECT_EQ(f.pages.Respond("GET", "/pages/game.js", kStranger, 0, 0).body,
            f.pages.Respond("HEAD", "/pages/game.js", kStranger, 0, 0).body);
}

TEST(Site, MetricsForAddressesTheOperatorNames) {
  fixture f;
  f.config.metricsfrom = {kStranger};
  EXPECT_EQ(f.pages.Respond("GET", "/metrics", kStranger, 0, 0).status, 200);
  EXPECT_EQ(f.pages.Respond("GET", "/metrics", kStranger + 1, 0, 0).status, 403);
  std::string text = *f.pages.Respond("GET", "/metrics", kLoopback, 0, 0).body;
  for (const char* series : {"tessarin_meta_entries{state=\"listed\"} 0",
                             "tessarin_meta_announcements_received_total 0",
                             "tessarin_meta_announcements_dropped_total{reason=\"malformed\"} 0",
                             "tessarin_meta_challenges_sent_total{to=\"new\"} 0",
                             "tessarin_meta_answers_refused_total{reason=\"bad_token\"} 0",
                             "tessarin_meta_hints_dropped_total{reason=\"recent\"} 0",
                             "tessarin_meta_http_clients{kind=\"all\"} 0"})
    EXPECT_NE(text.find(series), std::string::npos) << series;
}

TEST(Site, ServersJsonIsBuiltAtMostOnceASecondAndShared) {
  fixture f;
  auto first = f.Json(10000);
  f.ListServer(kDocumentationAddress, 10000);
  auto soon = f.Json(10500);
  EXPECT_EQ(soon, first) << "the same shared body within the second";
  auto later = f.Json(11000);
  EXPECT_NE(later, first);
  EXPECT_NE(later->find("203.0.113.5"), std::string::npos);
  EXPECT_EQ(f.Json(20000), later) << "nothing changed: nothing rebuilt";
}

// The page is built with the list's JSON and shared until the next build, so
// that the page and /servers.json show the same list, and asking for the page
// again and again builds nothing.
TEST(Site, ListPageIsBuiltWithTheJsonAndShared) {
  fixture f;
  auto page = [&](const char* target, int64_t nowMs) {
    f.RebuildIfDue(nowMs);
    return f.pages.Respond("GET", target, kStranger, nowMs, 0).body;
  };
  auto empty = page("/", 10000);
  EXPECT_EQ(page("/", 10000), empty);
  EXPECT_NE(page("/?sort=rtt", 10000), empty) << "each order is a page of its own";
  f.ListServer(kDocumentationAddress, 10000);
  EXPECT_EQ(page("/", 10500), empty) << "within the second the JSON is not rebuilt, nor the page";
  EXPECT_EQ(f.Json(10500)->find("203.0.113.5"), std::string::npos);
  auto listed = page("/", 11000);
  EXPECT_NE(listed, empty);
  EXPECT_NE(listed->find("203.0.113.5"), std::string::npos);
  EXPECT_NE(f.Json(11000)->find("203.0.113.5"), std::string::npos);
  EXPECT_NE(page("/?sort=rtt", 11000)->find("203.0.113.5"), std::string::npos);
  EXPECT_EQ(page("/", 20000), listed) << "nothing changed: nothing rebuilt";
}

// The bodies are built on the builder's thread and land on the io_context:
// until then every request gets the previous complete set, and a change that
// comes meanwhile makes one more rebuild, after this one.
TEST(Site, RequestsDuringARebuildGetThePreviousBodiesUntilTheNewOnesLand) {
  fixture f;
  auto get = [&](const char* target) { return f.pages.Respond("GET", target, kStranger, 11000, 0).body; };
  auto emptyJson = f.pages.ServersJson(10000, 0);
  auto emptyPage = f.pages.ListPageBody(meta::sort_key::rtt, 10000, 0);
  f.ListServer(kDocumentationAddress, 10000);
  ASSERT_EQ(f.pages.RebuildDueAt(), 11000);

  boost::asio::io_context io;
  meta::list_builder builder(io);
  std::shared_ptr<const meta::list_bodies> landed;
  builder.Build(f.pages.StartRebuild(11000, 0), [&](std::shared_ptr<const meta::list_bodies> built) {
    landed = built;
    f.pages.Install(built);
  });
  EXPECT_EQ(f.pages.RebuildDueAt(), meta::kNever) << "one rebuild at a time";
  f.ListServer(kStranger, 10900);
  EXPECT_EQ(get("/servers.json"), emptyJson);
  EXPECT_EQ(get("/?sort=rtt"), emptyPage);

  io.run_for(std::chrono::seconds(20));  // returns as soon as the bodies are in
  ASSERT_TRUE(landed);
  EXPECT_EQ(get("/servers.json"), landed->json);
  EXPECT_EQ(get("/?sort=rtt"), landed->pages[static_cast<int>(meta::sort_key::rtt)]);
  EXPECT_NE(landed->json->find("203.0.113.5"), std::string::npos);
  EXPECT_NE(get("/?sort=rtt")->find("203.0.113.5"), std::string::npos);
  EXPECT_EQ(landed->json->find("192.0.2.7"), std::string::npos) << "listed after the snapshot";
  EXPECT_EQ(f.pages.RebuildDueAt(), 12000) << "the change during the build makes one more";
}

// "Play now" is one GET: See Other to the seat the last build chose (where
// someone waits, else an empty server), never cached, or a page that says
// no seat is free and what to do next.
TEST(Site, PlayNowSendsToTheSeatOfTheLastBuild) {
  fixture f;
  auto playNow = [&](const char* method, int64_t nowMs) {
    f.RebuildIfDue(nowMs);
    return f.pages.Respond(method, "/play", kStranger, nowMs, 0);
  };
  meta::site_reply none = playNow("GET", 0);
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.contentType, "text/html; charset=utf-8");
  EXPECT_NE(none.body->find("No free seat right now"), std::string::npos);
  EXPECT_EQ(Header(none, "Cache-Control"), "no-store");

  meta::endpoint empty = f.ListServer(kDocumentationAddress, 10000);
  meta::endpoint waits = f.ListServer(kStranger, 10000);
  meta::site_reply toEmpty = playNow("GET", 11000);
  EXPECT_EQ(toEmpty.status, 303);
  EXPECT_EQ(Header(toEmpty, "Location"), "/play/192.0.2.7:8550") << "both empty: the first in the page's order";
  EXPECT_EQ(Header(toEmpty, "Cache-Control"), "no-store");
  meta::announcement one;
  one.version = "1.3.2";
  one.players = 1;
  one.description = "z";  // last by its description: first because someone waits
  f.list.Answered(empty, one, 1, 12000, 0);
  EXPECT_EQ(Header(playNow("HEAD", 13000), "Location"), "/play/203.0.113.5:8550");
  one.players = 2;
  for (const meta::endpoint& game : {empty, waits}) f.list.Answered(game, one, 1, 14000, 0);
  EXPECT_EQ(playNow("GET", 15000).status, 200) << "both full";
  EXPECT_EQ(f.pages.Respond("POST", "/play", kStranger, 15000, 0).status, 405);
}

TEST(Site, LoopbackServersAreListedUnderThePublicAddressWhenSet) {
  fixture f;
  meta::endpoint game = f.ListServer(kLoopback, 0);
  meta::announcement a;
  a.version = "1.3.2";
  std::string local = *f.Json(0);
  EXPECT_NE(local.find("\"address\":\"127.0.0.1\",\"port\":8550,\"local\":true"), std::string::npos) << local;
  f.config.publicaddress = 0xC6336407;  // 198.51.100.7
  f.list.Announce(game, a, 5000);  // unchanged; a new build is due anyway
  ++f.list.version;
  std::string published = *f.Json(5000);
  EXPECT_NE(published.find("\"address\":\"198.51.100.7\",\"port\":8550,\"local\":false"), std::string::npos)
      << published;
}

}  // namespace
