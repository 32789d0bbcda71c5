// tarnwick-cli against the demo nginx server (started by the ctest fixture).

#include <gtest/gtest.h>

#include <chrono>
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

// A run of the client with the launcher log it wrote.
struct CliRun : tarnwick::testing::CliRun {
  // The launcher's log file as the run left it, read after the process exits.
  std::string log;
};

// Runs the CLI binary against the demo server, each test with its own fresh home folder, which is
// removed again after the test.
class CliNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    const stdfs::path demo = TARNWICK_DEMO_DIR;
    // The demo server's base URL comes from its url file, with the line ending trimmed so paths
    // can be appended.
    base_ = readFile(demo / "url");
    while (!base_.empty() && (base_.back() == '\n' || base_.back() == '\r')) base_.pop_back();
    // An empty URL means the demo server is not running, and every test here needs it.
    ASSERT_FALSE(base_.empty()) << "the demo server fixture did not start";
    ca_ = (demo / "tls" / "ca.pem").string();
    // The process id and test name keep parallel runs and different tests out of each other's
    // folders. Removing first clears anything an earlier run left.
    home_ = stdfs::temp_directory_path() /
            ("tarnwick-cli-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(home_);
    stdfs::create_directories(home_);
  }
  void TearDown() override { stdfs::remove_all(home_); }

  // Prepends --server and, unless withCa is false, --ca with the demo CA, so a test passes only
  // the command. The log is then read from the launcher folder under home.
  CliRun cli(const std::vector<std::string>& args, bool withCa = true) {
    std::vector<std::string> all = {"--server", base_};
    if (withCa) all.insert(all.end(), {"--ca", ca_});
    all.insert(all.end(), args.begin(), args.end());
    CliRun r{tarnwick::testing::runCli(tarnwick::testing::cliPath(TARNWICK_CLI_PATH), home_, all), {}};
    r.log = readFile(home_ / "VellariTarnwickLauncher" / "launcher.log");
    return r;
  }

  std::string base_, ca_;
  stdfs::path home_;
};

// The demo server's /client/info.php answers with 128 players online and an uptime of 93784, and
// the success record repeats both.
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

// Lowercase keys fill the same fields as the usual spelling.
TEST_F(CliNginx, LowerCaseKeysReadAsOnline) {
  auto r = cli({"call", "GetServerInfo", "/test/status-lower.php"});
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.last().at("result").at("Online"), true);
  EXPECT_EQ(r.last().at("result").at("Players").at("Online"), 7);
}

// A null body still succeeds, with every field empty, false or zero, and it logs the warning about
// Online.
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

// A failure exits with code 1 and puts the decode error under "error" in the last JSON line, while
// the log keeps the raw answer.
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
  // The empty body is logged as an empty excerpt followed by the line end.
  EXPECT_NE(r.log.find("GetServerInfo: Non-200 response body: \n"), std::string::npos);
}

// The status read demands that the body end after its JSON value. The news read stops after the
// first value, so the same kind of trailing text is accepted there.
TEST_F(CliNginx, TrailingTextFailsStatusButNotNews) {
  auto status = cli({"call", "GetServerInfo", "/test/status-trailing.php"});
  EXPECT_EQ(status.exitCode, 1);
  EXPECT_TRUE(status.last().at("error").get<std::string>().starts_with("json: syntax error"))
      << status.last();

  auto news = cli({"call", "GetNews", "/test/news-trailing.php"});
  ASSERT_EQ(news.exitCode, 0) << news.last();
  EXPECT_EQ(news.last().at("result").at(0).at("Title"), "T");
}

// The news keeps each time stamp's offset, including a fraction written as ".5", and the lang
// query picks the language of the titles.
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
  // Without the demo CA the server's certificate is not trusted, so the call fails with an error
  // that mentions the certificate.
  auto r = cli({"call", "GetServerInfo", "/client/info.php"}, /*withCa=*/false);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.last().at("error").get<std::string>().find("certificate"), std::string::npos) << r.last();
}

// With an extra CA that did not sign the server's certificate, the server is
// refused once the handshake shows its certificate, before it sees the
// request. (The Windows build closes the request at that point; wine's
// WinHTTP still sends it, so the server's log is checked for the Linux build.)
TEST_F(CliNginx, AnExtraCaThatDidNotSignTheServerIsNoTrust) {
  // A CA certificate unrelated to the demo server, written to a file and passed as --ca instead of
  // the demo CA.
  static constexpr const char* kUnrelatedCa =
      "-----BEGIN CERTIFICATE-----\n"
      "MIIBoDCCAUWgAwIBAgIUa6j6/e3SffgSnEUAwnE+ymTdTlcwCgYIKoZIzj0EAwIw\n"
      "HDEaMBgGA1UEAwwRVW5yZWxhdGVkIFRlc3QgQ0EwIBcNMjYxMjE3MTU0NzQ2WhgP\n"
      "MjEyNjExMjMxNTQ3NDZaMBwxGjAYBgNVBAMMEVVucmVsYXRlZCBUZXN0IENBMFkw\n"
      "EwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEz0eTIwD6Luu+HyLJozvBOzMrxx34kMI1\n"
      "qJ7NVOV72OQO7PWttgvPsEpQ9Si7z95O968hosqEoxd7xZdiFXTpyKNjMGEwHQYD\n"
      "VR0OBBYEFGu9EJJ2Kyl+SkNk2Kfl7X/ZzqBcMB8GA1UdIwQYMBaAFGu9EJJ2Kyl+\n"
      "SkNk2Kfl7X/ZzqBcMA8GA1UdEwEB/wQFMAMBAf8wDgYDVR0PAQH/BAQDAgIEMAoG\n"
      "CCqGSM49BAMCA0kAMEYCIQCnXYQJ8UzyMcirPJMxJmreBQ7B5JMEXLvMCNs+mnD4\n"
      "rgIhALvKijpogK5Nl7VPnnec6UsaY0bNS9jT5j7lqDkPA3kk\n"
      "-----END CERTIFICATE-----\n";
  const stdfs::path other = home_ / "unrelated-ca.pem";
  {
    std::ofstream out(other, std::ios::binary);
    out << kUnrelatedCa;
  }
  // The server's log outlives a run: a mark of this run's own.
  const std::string probe = "untrusted-probe-" + std::to_string(::getpid()) + "-" +
                            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  // The probe rides in the query string, so the server's access log would show it if the request
  // got through.
  std::vector<std::string> args = {
      "--server", base_, "--ca", other.string(), "call", "GetServerInfo", "/client/info.php?" + probe};
  auto r = tarnwick::testing::runCli(tarnwick::testing::cliPath(TARNWICK_CLI_PATH), home_, args);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.last().at("error").get<std::string>().find("certificate"), std::string::npos) << r.last();
  // A CLI path ending in "-wine" marks the run under wine, whose request may still reach the
  // server.
  const bool underWine = tarnwick::testing::cliPath(TARNWICK_CLI_PATH).ends_with("-wine");
  const std::string served = readFile(stdfs::path(TARNWICK_DEMO_DIR) / "logs" / "access.log");
  if (!underWine) {
    // The probe's absence from the access log means the request was never sent.
    EXPECT_EQ(served.find(probe), std::string::npos);
  }
}

// An unknown method fails with its name in the error, and GetServerInfo without its path argument
// fails too.
TEST_F(CliNginx, UnknownMethodAndBadArguments) {
  auto none = cli({"call", "NoSuchMethod"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.last().at("error"), "no such method: NoSuchMethod");
  auto count = cli({"call", "GetServerInfo"});
  EXPECT_EQ(count.exitCode, 1);
  EXPECT_TRUE(count.last().contains("error"));
}

}  // namespace
