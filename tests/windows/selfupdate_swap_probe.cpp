// The self-update swap of a running executable, for real, on Windows: this
// program is the "launcher". Only the server is faked (a canned description
// and a local copy as the download); the path of the running executable, its
// digest, the renames, the restart and the clean-up are the real ones.
//
//   probe swap PUBLISHED.exe   swap PUBLISHED.exe in for ourselves, start it
//                              with --self-updated, end
//   probe --self-updated       clean the leftovers up, then write <exe>.report

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "platform/fs.hpp"
#include "selfupdate/selfupdate.hpp"
#include "updater/download.hpp"

namespace {

using namespace tarnwick;

class CannedResponse final : public http::Response {
 public:
  explicit CannedResponse(std::string body) : body_(std::move(body)) {}
  int status() const override { return 200; }
  std::optional<std::int64_t> contentLength() const override { return static_cast<std::int64_t>(body_.size()); }
  bool decompressed() const override { return false; }
  std::string effectiveURL() const override { return "https://demo.invalid/client/launcher.php"; }
  Result<std::size_t> read(std::span<char> buf) override {
    const std::size_t n = std::min(buf.size(), body_.size() - pos_);
    std::memcpy(buf.data(), body_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string body_;
  std::size_t pos_ = 0;
};

int swap(const std::string& published) {
  auto digest = updater::sha256File(published);
  if (!digest) return std::fprintf(stderr, "%s\n", digest.error().text.c_str()), 2;
  const Session session;
  selfupdate::Seams seams = selfupdate::defaultSeams(session);
  seams.baseURL = "https://demo.invalid";
  const nlohmann::json description = {
      {"name", "launcher.exe"}, {"size", digest->bytes}, {"sha256", digest->hex}, {"url", "/client/launcher.exe"}};
  seams.fetch = [&](const std::string&, const http::RequestOptions&) -> Result<selfupdate::Answer> {
    selfupdate::Answer a;
    a.response = std::make_unique<CannedResponse>(description.dump());
    return a;
  };
  seams.download = [&](const std::string&, const std::string& target, std::int64_t, std::int64_t,
                       std::int64_t*) -> Result<std::string> {
    std::ifstream in(published, std::ios::binary);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    if (!out.flush()) return fail("copy failed");
    return digest->hex;  // a copy of the published file
  };
  auto r = selfupdate::trySelfUpdate(session, seams);
  if (!r) return std::fprintf(stderr, "swap failed: %s\n", r.error().text.c_str()), 1;
  std::printf("%s\n", *r ? "swapped" : "up to date");
  std::fflush(stdout);
  selfupdate::startUpdatedLauncher();
  return 0;
}

int afterUpdate() {
  selfupdate::cleanupOldLauncher();
  auto exe = fs::executablePath();
  if (!exe) return 3;
  std::ofstream report(*exe + ".report", std::ios::trunc);
  report << "old=" << (fs::stat(*exe + ".old") ? "present" : "gone") << "\n";
  report << "new=" << (fs::stat(*exe + ".new") ? "present" : "gone") << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "swap") return swap(args[1]);
  if (args.size() == 1 && args[0] == selfupdate::kSelfUpdatedFlag) return afterUpdate();
  std::fprintf(stderr, "usage: probe swap PUBLISHED.exe | probe --self-updated\n");
  return 2;
}
