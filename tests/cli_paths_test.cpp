// tarnwick-cli with a player's folders named in letters beyond ASCII (a
// Windows account "Łukasz"): the files it reads, the log it writes and the
// client it installs, against a web server in this process.

#include <gtest/gtest.h>

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/sha256.hpp"
#include "platform/testing/tls_identity.hpp"
#include "tests/support/cli.hpp"

namespace {

using nlohmann::json;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

std::string sha256(const std::string& bytes) {
  tarnwick::crypto::Sha256 h;
  h.update(bytes);
  return h.finishHex();
}

// The game's web server: the manifest and the client files below /client/files/.
class GameServer {
 public:
  explicit GameServer(std::map<std::string, std::string> files) : files_(std::move(files)) {
    json list = json::array();
    for (const auto& [path, bytes] : files_)
      list.push_back({{"path", path}, {"size", bytes.size()}, {"sha256", sha256(bytes)}});
    const std::string manifest = json{{"app", "Tarnwick"}, {"version", "1"}, {"base_url", ""}, {"files", list}}.dump();
    server_.Get("/client/manifest.php", [manifest](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest, "application/json");
    });
    // The request's path arrives decoded: the manifest's own UTF-8 names.
    server_.Get(R"(/client/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      auto it = files_.find(req.matches[1].str());
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    tarnwick::testing::waitFor([&] { return server_.is_running(); }, 5s);
  }
  ~GameServer() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::map<std::string, std::string> files_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(CliPaths, InstallsIntoAFolderWithPolishLettersAndReadsItsFilesFromThere) {
  const std::map<std::string, std::string> files = {
      {"config.ini", "[client]\nlanguage=pl\n"},
      {"d\u017awi\u0119ki/za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144.pak", std::string(70000, 'z')},
  };
  GameServer server(files);
  tarnwick::testing::ScratchDir t;
  const stdfs::path home = stdfs::path(t.path()) / "\u0141ukasz";
  const stdfs::path client = home / "Gry" / "Tarnwick";
  stdfs::create_directories(home / "AppData");
  // A certificate to trust, from the player's own folder (the server here is plain http).
  const stdfs::path ca = home / "zaufane \u015bwiadectwo.pem";
  std::ofstream(ca, std::ios::binary) << tarnwick::testing::TlsIdentity().pem();

  const auto run = tarnwick::testing::runCli(
      tarnwick::testing::cliPath(TARNWICK_CLI_PATH), home / "AppData",
      {"--server", server.base(), "--ca", ca.string(), "call", "UpdateFromManifest", "/client/manifest.php",
       client.string()});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.last(), json({{"result", nullptr}}));
  for (const auto& [path, bytes] : files) EXPECT_EQ(tarnwick::testing::readFile(client / path), bytes) << path;
  const std::string log = tarnwick::testing::readFile(home / "AppData" / "VellariTarnwickLauncher" / "launcher.log");
  EXPECT_NE(log.find("Log file path: "), std::string::npos) << log;
  EXPECT_NE(log.find("\u0141ukasz"), std::string::npos) << log;

  // A file it cannot find is named in its error, not taken for another.
  const auto missing = tarnwick::testing::runCli(
      tarnwick::testing::cliPath(TARNWICK_CLI_PATH), home / "AppData",
      {"--server", server.base(), "--ca", (home / "brak \u0142\u0105cza.pem").string(), "call", "GetSiteURL"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.last(), json({{"error", "cannot read " + (home / "brak \u0142\u0105cza.pem").string()}}));
}

}  // namespace
