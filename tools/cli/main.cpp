// tarnwick-cli: the launcher's application object without a window. Runs one
// bound method by name and prints every host event and the outcome as JSON
// lines on standard output, for scripts and end-to-end tests.
//
//   tarnwick-cli [--server URL] [--ca PEM] [--public-key PEM] call METHOD [ARG...]
//
// --public-key checks the manifest's signature with the key(s) of that PEM
// file, as a launcher built with TARNWICK_PUBLIC_KEY does (the accepted
// publish times are kept in the same per-user data folder).
//
// Output: one line {"event": NAME, "data": VALUE} per event as it happens,
// then {"result": VALUE} and exit code 0, or {"error": TEXT} and exit code 1.

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/app.hpp"
#include "core/log.hpp"
#include "core/settings.hpp"
#include "platform/desktop.hpp"
#include "platform/fs.hpp"
#include "platform/http.hpp"
#include "updater/signed.hpp"

namespace {

using nlohmann::json;
using namespace tarnwick;

constexpr const char* kUsage =
    "usage: tarnwick-cli [--server URL] [--ca PEM] [--public-key PEM] call METHOD [ARG...]";

std::mutex g_out;

// One JSON line on standard output, whole and flushed, from any thread.
void printLine(const json& j) {
  // Texts from the server may hold broken UTF-8; print them rather than fail.
  const std::string line = j.dump(-1, ' ', false, json::error_handler_t::replace);
  std::lock_guard lock(g_out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class HeadlessContext final : public shell::ShellContext {
 public:
  Context context() const override { return Context::background(); }
  void emit(std::string_view event, json value) override {
    printLine(json{{"event", std::string(event)}, {"data", std::move(value)}});
  }
  void openURL(const std::string& url) override {
    if (auto st = desktop::openURL(url); !st) std::fprintf(stderr, "openURL %s: %s\n", url.c_str(), st.error().text.c_str());
  }
  void quit() override { std::fprintf(stderr, "quit requested (nothing to close)\n"); }
};

[[noreturn]] void finish(int code) {
  std::fflush(nullptr);
  // Watchers started by a call (a game's exit watcher) may still run; end
  // without tearing down what they use.
  std::_Exit(code);
}

[[noreturn]] void failWith(const std::string& text) {
  printLine(json{{"error", text}});
  finish(1);
}

// Through fs::, which opens by the UTF-16 name on Windows: a file under
// C:\Users\Łukasz is found whatever the ANSI code page.
Result<std::string> readFile(const std::string& path) {
  auto f = fs::ReadFile::open(path);
  if (!f) return failf("cannot read {}", path);
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = f->read(buf);
    if (!n) return failf("cannot read {}", path);
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

// An argument for a parameter that is not a text is written as JSON (42, true).
Result<json> argument(shell::ParamType type, const std::string& text) {
  if (type == shell::ParamType::String) return json(text);
  json v = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return failf("argument {} is not a JSON value", text);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // JSON lines end in "\n" alone, as on every system.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::vector<std::string> args = fs::arguments(argc, argv);
  std::string server, caFile, keyFile, method;
  std::vector<std::string> callArgs;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    if (args[i] == "--server" && i + 1 < args.size()) {
      server = args[++i];
    } else if (args[i] == "--ca" && i + 1 < args.size()) {
      caFile = args[++i];
    } else if (args[i] == "--public-key" && i + 1 < args.size()) {
      keyFile = args[++i];
    } else if (args[i] == "call" && i + 1 < args.size()) {
      method = args[i + 1];
      callArgs.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 2, args.end());
      break;
    } else {
      std::fprintf(stderr, "%s\n", kUsage);
      failWith(std::string("bad arguments; ") + kUsage);
    }
  }
  if (method.empty()) {
    std::fprintf(stderr, "%s\n", kUsage);
    failWith(std::string("no method given; ") + kUsage);
  }

  log::initLogging();
  if (!server.empty()) settings::overrideServerBaseURL(server);
  std::string pem(settings::extraCaPem());
  if (!caFile.empty()) {
    auto text = readFile(caFile);
    if (!text) failWith(text.error().text);
    pem += "\n" + *text;
  }
  if (pem.find("-----BEGIN") != std::string::npos) {
    if (auto st = http::setExtraCaPem(pem); !st) failWith(st.error().text);
  }

  if (!keyFile.empty()) {
    auto text = readFile(keyFile);
    if (!text) failWith(text.error().text);
    auto trust = updater::trustFromPem(*text, updater::builtInTrust().acceptedFile);
    if (trust.keyError) failWith(keyFile + ": " + trust.keyError->text);
    updater::overrideTrust(std::move(trust));
  }

  App app;
  HeadlessContext ctx;
  app.setDiagOut(stderr);  // stdout carries nothing but JSON lines
  app.setContext(&ctx);
  // The CLI never updates itself: the gate that updates wait on is open from the start.
  app.selfUpdateDone().close();

  const auto bindings = app.bindings();
  const shell::BoundMethod* m = nullptr;
  for (const auto& b : bindings)
    if (b.name == method) m = &b;
  if (!m) failWith("no such method: " + method);

  json jargs = json::array();
  for (std::size_t k = 0; k < callArgs.size(); ++k) {
    const auto type = k < m->params.size() ? m->params[k] : shell::ParamType::String;
    auto a = argument(type, callArgs[k]);
    if (!a) failWith(a.error().text);
    jargs.push_back(std::move(*a));
  }
  Result<json> r = shell::invokeBound(*m, jargs);
  if (!r) failWith(r.error().text);
  printLine(json{{"result", std::move(*r)}});
  finish(0);
}
