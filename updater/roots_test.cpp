/*
 * Table-driven tests of Roots and throughRoots. Each case runs a pass's files in order through one
 * Roots object, and an attempt fails whenever its url's host is listed as failing for that file.
 * Separate tests check that a stopping pass returns its first failure. They also check that each
 * skip is reported, with the drop flag set only on the failure that removes a root.
 */
#include "updater/roots.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnwick::updater {
namespace {

const std::string kOwn = "https://game.test/client/files/";
const std::string kA = "https://a.test/files/";
// No trailing slash here, unlike kA: buildFileURL trims a root's trailing slashes, so every url
// still ends in /files/ and the path.
const std::string kB = "https://b.test/files";

// A pass's files in order, each with the roots that fail it; what each file
// tried, in order, and whether it ended well.
struct Case {
  const char* name;
  std::vector<std::string> mirrors;
  std::vector<std::vector<std::string>> failing;  // per file: root hosts that fail it
  std::vector<std::vector<std::string>> tried;    // per file: hosts asked, in order
  std::vector<bool> ok;
};

std::string hostOf(const std::string& url) {
  // The host runs from after "://" up to the next slash; every url here has a path after its host.
  const auto start = url.find("://") + 3;
  return url.substr(start, url.find('/', start) - start);
}

TEST(Roots, TriesInOrderAndDropsARootAfterTwoFailures) {
  // In the every-root-fails case the mirror is dropped after two files, so the third file goes
  // straight to the own root; the own root is never dropped however often it fails.
  const Case cases[] = {
      {"no mirrors: the own root", {}, {{}}, {{"game.test"}}, {true}},
      {"the first mirror serves", {kA, kB}, {{}, {}}, {{"a.test"}, {"a.test"}}, {true, true}},
      {"a mirror down: the next one, per file", {kA, kB}, {{"a.test"}}, {{"a.test", "b.test"}}, {true}},
      {"a mirror failing twice is dropped for the pass",
       {kA, kB},
       {{"a.test"}, {"a.test"}, {}},
       {{"a.test", "b.test"}, {"a.test", "b.test"}, {"b.test"}},
       {true, true, true}},
      {"all mirrors down: the own root last",
       {kA, kB},
       {{"a.test", "b.test"}},
       {{"a.test", "b.test", "game.test"}},
       {true}},
      {"every root fails: the file fails with the own root's error",
       {kA},
       {{"a.test", "game.test"}, {"a.test", "game.test"}, {"game.test"}},
       {{"a.test", "game.test"}, {"a.test", "game.test"}, {"game.test"}},
       {false, false, false}},
      {"plain http mirrors are left out for an https server", {"http://plain.test/files/"}, {{}}, {{"game.test"}}, {true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One Roots per case, shared by all of its files, so failure counts build up from file to
    // file.
    Roots roots(c.mirrors, kOwn);
    for (std::size_t f = 0; f < c.failing.size(); ++f) {
      std::vector<std::string> tried;
      const Status st = throughRoots(
          roots, "data/x y.pak",
          [&](const std::string& url) -> Status {
            // The blank in the path must reach every root percent-encoded.
            EXPECT_TRUE(url.ends_with("/files/data/x%20y.pak")) << url;
            tried.push_back(hostOf(url));
            for (const auto& h : c.failing[f])
              if (h == hostOf(url)) return failf("{}: http 503", url);
            return {};
          },
          nullptr, nullptr);
      EXPECT_EQ(tried, c.tried[f]) << "file " << f;
      EXPECT_EQ(st.has_value(), c.ok[f]) << "file " << f;
    }
  }
}

TEST(Roots, AStoppingPassDoesNotMoveOn) {
  Roots roots({kA}, kOwn);
  int calls = 0;
  const Status st = throughRoots(
      roots, "f", [&](const std::string&) -> Status { return ++calls, fail(std::string("paused")); },
      [] { return true; }, nullptr);
  // The stop check follows the first failure, so the own root is never asked.
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "paused");
}

TEST(Roots, SkipsAreReportedAndTheSecondDropsTheRoot) {
  Roots roots({kA}, kOwn);
  std::vector<bool> dropped;
  for (int f = 0; f < 3; ++f)
    (void)throughRoots(
        roots, "f", [&](const std::string& url) -> Status { return url.starts_with(kA) ? fail("down") : Status{}; },
        nullptr, [&](const std::string&, const Error& e, bool d) {
          EXPECT_EQ(e.text, "down");
          dropped.push_back(d);
        });
  // The first failure of kA only skips it and the second drops it, so the third file goes straight
  // to the own root and reports no skip.
  EXPECT_EQ(dropped, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace tarnwick::updater
