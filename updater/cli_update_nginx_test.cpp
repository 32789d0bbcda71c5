// tarnwick-cli call UpdateFromManifest against the demo nginx server over TLS
// (started by the demo_nginx ctest fixture).

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/cli.hpp"

namespace {

using nlohmann::json;
namespace stdfs = std::filesystem;

using tarnwick::testing::readFile;
using tarnwick::testing::shellQuote;

// exitCode stays -1 when popen fails or the child does not exit normally; `lines` holds every
// parsed output line, `statuses` and `totals` the data of the status and total-progress events in
// order.
struct CliRun {
  int exitCode = -1;
  std::vector<json> lines;
  std::vector<std::string> statuses;
  std::vector<double> totals;
};

class UpdateNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    demo_ = TARNWICK_DEMO_DIR;
    // The fixture writes the server's base address here; trailing whitespace is trimmed before it
    // is used as a URL.
    base_ = readFile(demo_ / "url");
    while (!base_.empty() && std::isspace(static_cast<unsigned char>(base_.back()))) base_.pop_back();
    ASSERT_FALSE(base_.empty()) << "the demo server fixture did not start";
    // The folder carries the process id so parallel runs do not share it, and leftovers of an
    // earlier run are removed first.
    work_ = stdfs::temp_directory_path() / ("tarnwick-update-nginx-" + std::to_string(::getpid()));
    stdfs::remove_all(work_);
    stdfs::create_directories(work_ / "home");
    install_ = work_ / "client";
  }
  void TearDown() override { stdfs::remove_all(work_); }

  CliRun update() {
    // LOCALAPPDATA points to the temporary home so the CLI keeps its per-user data inside the work
    // folder; stderr is discarded so only JSON lines reach the parser.
    std::string cmd = "LOCALAPPDATA=" + shellQuote((work_ / "home").string()) + " " + shellQuote(tarnwick::testing::cliPath(TARNWICK_CLI_PATH)) +
                      " --server " + shellQuote(base_) + " --ca " + shellQuote((demo_ / "tls" / "ca.pem").string()) +
                      " call UpdateFromManifest /client/manifest.php " + shellQuote(install_.string()) + " 2>/dev/null";
    CliRun r;
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int st = ::pclose(p);
    r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      // json::parse throws on a line that is not JSON, which fails the test.
      json j = json::parse(line);
      if (j.value("event", "") == "update:status") r.statuses.push_back(j["data"].get<std::string>());
      if (j.value("event", "") == "update:totalProgress") r.totals.push_back(j["data"].get<double>());
      r.lines.push_back(std::move(j));
    }
    return r;
  }

  // The manifest's paths that an update fetches (dot files are skipped), in its order.
  std::vector<std::string> published() {
    json m = json::parse(readFile(demo_ / "site" / "client" / "manifest.php"));
    std::vector<std::string> out;
    for (const auto& f : m["files"]) {
      std::string p = f["path"];
      if (stdfs::path(p).filename().string().front() != '.') out.push_back(p);
    }
    return out;
  }

  stdfs::path demo_, work_, install_;
  std::string base_;
};

TEST_F(UpdateNginx, DownloadsEveryFileThenFindsTheFolderUpToDate) {
  const auto paths = published();
  ASSERT_FALSE(paths.empty());
  stdfs::create_directories(install_);
  // A file absent from the manifest must survive every update untouched.
  std::ofstream(install_ / "saves.dat") << "not in the manifest";

  CliRun first = update();
  ASSERT_EQ(first.exitCode, 0);
  // The last line is the call's result object.
  EXPECT_EQ(first.lines.back(), json({{"result", nullptr}}));
  std::vector<std::string> want;
  for (const auto& p : paths) want.push_back("Downloading " + p);
  want.push_back("Ready");
  EXPECT_EQ(first.statuses, want);
  ASSERT_FALSE(first.totals.empty());
  EXPECT_EQ(first.totals.back(), 1.0);
  for (const auto& p : paths) {
    EXPECT_EQ(readFile(install_ / p), readFile(demo_ / "site" / "client" / "files" / p)) << p;
    // No temporary `.part` file is left beside a finished download.
    EXPECT_FALSE(stdfs::exists(install_ / (p + ".part"))) << p;
  }
  EXPECT_EQ(readFile(install_ / "saves.dat"), "not in the manifest");

  CliRun second = update();
  ASSERT_EQ(second.exitCode, 0);
  // With every file current, the second run reports only one status and one total of 1.0.
  EXPECT_EQ(second.statuses, std::vector<std::string>{"Up to date"});
  EXPECT_EQ(second.totals, std::vector<double>{1.0});

  // One file changed on disk (same length): only that one is fetched again.
  const std::string changed = paths.back();
  std::string content = readFile(install_ / changed);
  ASSERT_FALSE(content.empty());
  // Flipping the first byte keeps the length, so only the digest can show the change.
  content[0] = static_cast<char>(content[0] ^ 0x5a);
  std::ofstream(install_ / changed, std::ios::binary | std::ios::trunc) << content;
  CliRun third = update();
  ASSERT_EQ(third.exitCode, 0);
  EXPECT_EQ(third.statuses, (std::vector<std::string>{"Downloading " + changed, "Ready"}));
  EXPECT_EQ(readFile(install_ / changed), readFile(demo_ / "site" / "client" / "files" / changed));
}

}  // namespace
