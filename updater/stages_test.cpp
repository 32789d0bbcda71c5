#include "updater/stages.hpp"

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/settings.hpp"
#include "platform/path.hpp"
#include "updater/fault_server.hpp"
#include "updater/test_support.hpp"

namespace tarnwick::updater {
namespace {

using testing::FaultServer;
using testing::pattern;
using testing::readFile;
using testing::sha256Hex;
using testing::TempDir;
using testing::TestApp;
using testing::writeFile;

std::string indexOf(const std::string& content) {
  std::size_t at = 0;
  auto idx = chunks::indexStream([&](std::span<char> buf) -> Result<std::size_t> {
    const std::size_t n = std::min(buf.size(), content.size() - at);
    std::memcpy(buf.data(), content.data() + at, n);
    at += n;
    return n;
  });
  return chunks::encode(*idx);
}

// A server of files with their chunk indexes that logs every request in
// the order it came ("index NAME", "file NAME RANGE").
class Stages : public ::testing::Test {
 protected:
  struct Log {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Log> log = std::make_shared<Log>();
  FaultServer srv;
  TempDir install;
  nlohmann::json files = nlohmann::json::array();

  Stages() { settings::overrideServerBaseURL(srv.base()); }
  ~Stages() override { settings::overrideServerBaseURL(""); }

  std::string local(const std::string& rel) const { return path::join({install.path(), rel}); }

  // Serves `content` at `rel` (byte ranges honoured) and its index, and lists it.
  void publish(const std::string& rel, const std::string& content) {
    const std::string index = indexOf(content);
    srv.route("/client/chunks/" + sha256Hex(content) + ".chunks",
              [log = log, rel, index](const httplib::Request&, httplib::Response& res) {
                {
                  std::lock_guard lock(log->mu);
                  log->lines.push_back("index " + rel);
                }
                res.set_content(index, "application/octet-stream");
              });
    srv.route("/client/files/" + rel, [log = log, rel, content](const httplib::Request& req, httplib::Response& res) {
      const std::string range = req.get_header_value("Range");
      {
        std::lock_guard lock(log->mu);
        log->lines.push_back("file " + rel + " " + range);
      }
      std::size_t from = 0, to = content.size();
      if (range.starts_with("bytes=")) {
        const auto dash = range.find('-');
        from = std::stoull(range.substr(6, dash - 6));
        if (dash + 1 < range.size()) to = std::min<std::size_t>(std::stoull(range.substr(dash + 1)) + 1, to);
        res.status = 206;
        res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", from, to - 1, content.size()));
      }
      res.set_content(content.substr(from, to - from), "application/octet-stream");
    });
    files.push_back({{"path", rel},
                     {"size", content.size()},
                     {"sha256", sha256Hex(content)},
                     {"chunks", {{"size", index.size()}, {"sha256", sha256Hex(index)}}}});
    srv.file("/client/manifest.php", nlohmann::json{{"app", "tarnwick"}, {"version", "2"}, {"files", files}}.dump());
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(log->mu);
    return log->lines;
  }
  std::size_t indexRequests() {
    std::size_t n = 0;
    for (const auto& l : requests()) n += l.starts_with("index ");
    return n;
  }
  Status pass(TestApp& t) { return updateOnce(t.session, "/client/manifest.php", install.path(), t.pass); }
};

// The old version of each file and the new one: 1.5 MiB, 64 KiB changed in the middle.
struct Versions {
  std::string old, now;
};
Versions versions(unsigned seed) {
  Versions v;
  v.old = pattern(3 << 19, seed);
  v.now = v.old.substr(0, 1 << 19) + pattern(64 << 10, seed + 100) + v.old.substr((1 << 19) + (64 << 10));
  return v;
}

// A first install has nothing to patch from: no index is asked for, and
// the files come whole. Only an old copy or a .part makes the index worth its round trip.
TEST_F(Stages, OnlyAnOldCopyOrAPartFetchesAChunkIndex) {
  struct Case {
    const char* name;
    bool oldCopy;
    bool part;
    std::size_t indexes;
  };
  const Case cases[] = {
      {"first install", false, false, 0},
      {"an old copy", true, false, 1},
      {"a .part of an earlier try", false, true, 1},
  };
  const Versions v = versions(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(install.path());
    files = nlohmann::json::array();
    log->lines.clear();
    publish("data/a.pak", v.now);
    if (c.oldCopy) writeFile(local("data/a.pak"), v.old);
    if (c.part) writeFile(local("data/a.pak.part"), v.now.substr(0, 300000));
    TestApp t;
    auto r = pass(t);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(readFile(local("data/a.pak")), v.now);
    EXPECT_EQ(indexRequests(), c.indexes);
  }
}

// Each patch is planned as its transfer starts, never all of them first: a
// pass holds one decoded index per transfer thread at most, and the first
// byte of a download does not wait for every index.
TEST_F(Stages, PatchesArePlannedAsTheirTransfersStart) {
  constexpr int kFiles = 3;
  for (int i = 0; i < kFiles; ++i) {
    const Versions v = versions(10 + static_cast<unsigned>(i));
    const std::string rel = fmt::format("data/{}.pak", i);
    publish(rel, v.now);
    writeFile(local(rel), v.old);
  }
  TestApp t;
  t.pass.transfers = 1;
  auto r = pass(t);
  ASSERT_TRUE(r) << r.error().text;
  const auto asked = requests();
  // In manifest order, one file at a time: its index, then its ranges.
  std::vector<std::string> kinds;
  for (const auto& l : asked) {
    std::string k = l.substr(0, l.find(' ', l.find(' ') + 1));  // "index data/0.pak" or "file data/0.pak"
    if (kinds.empty() || kinds.back() != k) kinds.push_back(k);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"index data/0.pak", "file data/0.pak", "index data/1.pak",
                                             "file data/1.pak", "index data/2.pak", "file data/2.pak"}))
      << fmt::format("{}", fmt::join(asked, "\n"));
}

// The disk check needs no patch plan: a pass that cannot fit fails before
// any index is fetched (it used to fetch and decode every one first, on
// every retry).
TEST_F(Stages, APassThatCannotFitFetchesNoIndex) {
  for (int i = 0; i < 3; ++i) {
    const Versions v = versions(20 + static_cast<unsigned>(i));
    const std::string rel = fmt::format("data/{}.pak", i);
    publish(rel, v.now);
    writeFile(local(rel), v.old);
  }
  TestApp t;
  t.pass.freeSpace = [](const std::string&) -> Result<std::int64_t> { return kDiskMargin; };
  auto r = pass(t);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("not enough disk space")) << r.error().text;
  EXPECT_EQ(requests().size(), 0u) << fmt::format("{}", fmt::join(requests(), "\n"));
}

// A file listed many times (a valid manifest: the plan folds the copies)
// is examined once, not once per listing.
TEST_F(Stages, AFileListedManyTimesIsExaminedOnce) {
  const std::string body = pattern(2 << 20, 5);
  writeFile(local("data/big.bin"), body);
  nlohmann::json list = nlohmann::json::array();
  const char* spellings[] = {"data/big.bin", "data//big.bin", "./data/big.bin", "data/./big.bin"};
  for (int i = 0; i < 200; ++i)
    list.push_back({{"path", spellings[i % 4]}, {"size", body.size()}, {"sha256", sha256Hex(body)}});
  srv.file("/client/manifest.php", nlohmann::json{{"app", "tarnwick"}, {"version", "1"}, {"files", list}}.dump());
  TestApp t;
  auto read = stages::readAndPlan(t.session, "/client/manifest.php", install.path(), t.pass);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(read->prober->size(), 1u);
  auto ex = stages::examine(std::move(*read), t.session, t.pass);
  ASSERT_TRUE(ex) << ex.error().text;
  EXPECT_EQ(ex->downloads(), 0u);
  EXPECT_NE(t.diagText().find("Examined 1 local files, 0 to fetch"), std::string::npos) << t.diagText();
}

// A pause (or a quit) ends the examination of the local files: no file is
// begun after it, and the pass ends "paused" with nothing fetched.
TEST_F(Stages, APauseEndsTheExamination) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < 20; ++i) {
    const std::string body = pattern(1 << 20, 30 + static_cast<unsigned>(i));
    const std::string rel = fmt::format("data/{}.bin", i);
    writeFile(local(rel), body);
    list.push_back({{"path", rel}, {"size", body.size()}, {"sha256", sha256Hex(body)}});
  }
  srv.file("/client/manifest.php", nlohmann::json{{"app", "tarnwick"}, {"version", "1"}, {"files", list}}.dump());
  TestApp t;
  CancelSource pause;
  pause.cancel();
  t.pass.pause = pause.context();
  auto read = stages::readAndPlan(t.session, "/client/manifest.php", install.path(), t.pass);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_FALSE(read->prober->finish());
  EXPECT_EQ(read->prober->examined(), 0u);

  TestApp again;
  again.pass.pause = pause.context();
  auto r = pass(again);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "paused");
  EXPECT_EQ(again.diagText().find("Examined"), std::string::npos) << again.diagText();
}

}  // namespace
}  // namespace tarnwick::updater
