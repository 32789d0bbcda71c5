// tarnwick-cli against the demo nginx server (started by the ctest fixture).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/cli.hpp"

namespace {

using nlohmann::json;
namespace stdfs = std::filesystem;

using tarnwick::testing::readFile;
using tarnwick::testing::shellQuote;

struct CliRun {
  std::vector<json> lines;  // every stdout line, parsed
  int exitCode = -1;
  std::string log;  // the launcher log written during the run

  const json& last() const { return lines.back(); }
};

class CliNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    const stdfs::path demo = TARNWICK_DEMO_DIR;
    base_ = readFile(demo / "url");
    while (!base_.empty() && (base_.back() == '\n' || base_.back() == '\r')) base_.pop_back();
    ASSERT_FALSE(base_.empty()) << "the demo server fixture did not start";
    ca_ = (demo / "tls" / "ca.pem").string();
    home_ = stdfs::temp_directory_path() /
            ("tarnwick-cli-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(home_);
    stdfs::create_directories(home_);
  }
  void TearDown() override { stdfs::remove_all(home_); }

  CliRun cli(std::vector<std::string> args, bool withCa = true) {
    std::string cmd = "LOCALAPPDATA=" + shellQuote(home_.string()) + " " + shellQuote(tarnwick::testing::cliPath(TARNWICK_CLI_PATH)) +
                      " --server " + shellQuote(base_);
    if (withCa) cmd += " --ca " + shellQuote(ca_);
    for (const auto& a : args) {
      cmd += ' ';
      cmd += shellQuote(a);
    }
    cmd += " 2>/dev/null";
    CliRun r;
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int st = ::pclose(p);
    r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) r.lines.push_back(json::parse(line));
    r.log = readFile(home_ / "VellariTarnwickLauncher" / "launcher.log");
    return r;
  }

  std::string base_, ca_;
  stdfs::path home_;
};

TEST_F(CliNginx, StatusReadsTheServersAnswer) {
  auto r = cli({"call", "GetServerInfo", "/client/info.php"});
  ASSERT_EQ(r.exitCode, 0);
  const json& v = r.last().at("result");
  EXPECT_EQ(v.at("Online"), true);
  EXPECT_EQ(v.at("Players").at("Online"), 128);
  EXPECT_EQ(v.at("ServerInfo").at("Uptime"), "93784");
  EXPECT_NE(r.log.find("GetServerInfo: Fetching " + base_ + "/client/info.php"), std::string::npos);
  EXPECT_NE(r.log.find("GetServerInfo: Success - Online=true (type: bool), Uptime=93784, Players=128"),
            std::string::npos);
}

TEST_F(CliNginx, LowerCaseKeysReadAsOnline) {
  auto r = cli({"call", "GetServerInfo", "/test/status-lower.php"});
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.last().at("result").at("Online"), true);
  EXPECT_EQ(r.last().at("result").at("Players").at("Online"), 7);
}

TEST_F(CliNginx, NullBodyIsAnEmptyRecordWithAWarning) {
  auto r = cli({"call", "GetServerInfo", "/test/status-null.php"});
  ASSERT_EQ(r.exitCode, 0);
  const json& v = r.last().at("result");
  EXPECT_EQ(v.at("Online"), false);
  EXPECT_EQ(v.at("Version"), "");
  EXPECT_EQ(v.at("ServerInfo").at("Uptime"), "");
  EXPECT_NE(r.log.find("GetServerInfo: Success - Online=false (type: bool), Uptime=, Players=0"), std::string::npos);
  EXPECT_NE(r.log.find("GetServerInfo: WARNING - Online field is false, but server might be online"),
            std::string::npos);
}

TEST_F(CliNginx, OnlineAsTextFailsAndLogsTheRawAnswer) {
  auto r = cli({"call", "GetServerInfo", "/test/status-text.php"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.last().at("error"), R"(json: field "Online": expected boolean, got string)");
  EXPECT_NE(r.log.find(R"(GetServerInfo: JSON decode failed: json: field "Online": expected boolean, got string)"),
            std::string::npos);
  EXPECT_NE(r.log.find(R"(GetServerInfo: Raw response: {"Online": "true"})"), std::string::npos);
}

TEST_F(CliNginx, NoContentFails) {
  auto r = cli({"call", "GetServerInfo", "/test/status-204.php"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.last().at("error"), "http 204");
  EXPECT_NE(r.log.find("GetServerInfo: Response status: 204"), std::string::npos);
  EXPECT_NE(r.log.find("GetServerInfo: Non-200 response body: \n"), std::string::npos);
}

TEST_F(CliNginx, TrailingTextFailsStatusButNotNews) {
  auto status = cli({"call", "GetServerInfo", "/test/status-trailing.php"});
  EXPECT_EQ(status.exitCode, 1);
  EXPECT_TRUE(status.last().at("error").get<std::string>().starts_with("json: invalid character '<'"))
      << status.last();

  auto news = cli({"call", "GetNews", "/test/news-trailing.php"});
  ASSERT_EQ(news.exitCode, 0) << news.last();
  EXPECT_EQ(news.last().at("result").at(0).at("Title"), "T");
}

TEST_F(CliNginx, NewsKeepsOffsetsAndFollowsTheLanguage) {
  auto en = cli({"call", "GetNews", "/get_news_short.php?lang=en"});
  auto pl = cli({"call", "GetNews", "/get_news_short.php?lang=pl"});
  ASSERT_EQ(en.exitCode, 0);
  ASSERT_EQ(pl.exitCode, 0);
  const json& items = en.last().at("result");
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items.at(0).at("CreatedAt"), "2025-03-14T18:30:00+02:00");
  EXPECT_EQ(items.at(2).at("CreatedAt"), "2025-03-02T12:15:30.5Z");
  EXPECT_EQ(items.at(3).at("CreatedAt"), "2025-02-20T20:00:00-05:00");
  EXPECT_EQ(items.at(0).at("Id"), 1042);
  EXPECT_EQ(items.at(0).at("Title"), "Spring Tournament opens");
  EXPECT_EQ(pl.last().at("result").at(0).at("Title"), "Rusza Wiosenny Turniej");
  EXPECT_EQ(en.log.find("GetNews"), std::string::npos);  // news writes no record
}

TEST_F(CliNginx, MissingNewsPageFails) {
  auto r = cli({"call", "GetNews", "/no-such-page.php"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.last().at("error"), "http 404");
}

TEST_F(CliNginx, RedirectsAreFollowedButNeverToFiles) {
  auto ok = cli({"call", "GetServerInfo", "/test/redirect-info.php"});
  ASSERT_EQ(ok.exitCode, 0);
  EXPECT_EQ(ok.last().at("result").at("Online"), true);

  auto bad = cli({"call", "GetServerInfo", "/test/redirect-file.php"});
  EXPECT_EQ(bad.exitCode, 1);
  const std::string err = bad.last().at("error");
  EXPECT_NE(err.find("refused redirect to \"file:///etc/passwd\""), std::string::npos) << err;
  EXPECT_NE(bad.log.find("GetServerInfo: HTTP request failed: " + err), std::string::npos);
}

TEST_F(CliNginx, CertificatesAreVerified) {
  auto r = cli({"call", "GetServerInfo", "/client/info.php"}, /*withCa=*/false);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.last().at("error").get<std::string>().find("certificate"), std::string::npos) << r.last();
}

TEST_F(CliNginx, UnknownMethodAndBadArguments) {
  auto none = cli({"call", "NoSuchMethod"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.last().at("error"), "no such method: NoSuchMethod");
  auto count = cli({"call", "GetServerInfo"});
  EXPECT_EQ(count.exitCode, 1);
  EXPECT_TRUE(count.last().contains("error"));
}

}  // namespace
