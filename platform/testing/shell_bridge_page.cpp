// A window whose page drives the bridge (bridge_page/) and reports what it saw
// on standard output as one line "REPORT <json>", then quits. The page gets
// argv[1] from Token(), so two runs can show what local storage kept.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/shell.hpp"
#include "platform/webassets.hpp"

namespace {

using nlohmann::json;
using tarnwick::Result;
using tarnwick::shell::BoundMethod;
using tarnwick::shell::ParamType;
using tarnwick::shell::ShellContext;

std::atomic<ShellContext*> g_ctx{nullptr};
std::atomic<int> g_addRuns{0};

std::mutex g_mu;
std::condition_variable g_cv;
int g_inside = 0;

ShellContext& waitForContext() {
  for (;;) {
    if (auto* c = g_ctx.load()) return *c;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string token = argc > 1 ? argv[1] : "";
  const auto S = ParamType::String;
  const auto N = ParamType::Number;

  tarnwick::shell::Options o;
  o.title = "Bridge test";
  o.width = 480;
  o.height = 320;
  o.frameless = true;
  o.disableGpu = true;
  o.assets = tarnwick::webassets::files();
  o.coalescedEvents = {"update:fileProgress", "update:totalProgress"};
  o.startup = [](ShellContext& ctx) {
    g_ctx.store(&ctx);
    // Before the page can listen: must neither block nor break anything.
    ctx.emit("update:status", "early");
  };
  o.bindings = {
      {"Token", {}, [&](const json&) -> Result<json> { return json(token); }},
      {"Echo", {S}, [](const json& a) -> Result<json> { return a[0]; }},
      {"Add", {N, N},
       [](const json& a) -> Result<json> {
         ++g_addRuns;
         return json(a[0].get<double>() + a[1].get<double>());
       }},
      {"AddRuns", {}, [](const json&) -> Result<json> { return json(g_addRuns.load()); }},
      {"Fail", {}, [](const json&) -> Result<json> { return tarnwick::fail("boom: the method failed"); }},
      {"Throw", {}, [](const json&) -> Result<json> { throw std::runtime_error("stray exception text"); }},
      {"Nothing", {}, [](const json&) -> Result<json> { return json(nullptr); }},
      // Resolves only when two calls are inside at once: calls run side by side.
      {"Rendezvous", {},
       [](const json&) -> Result<json> {
         std::unique_lock lock(g_mu);
         ++g_inside;
         g_cv.notify_all();
         if (!g_cv.wait_for(lock, std::chrono::seconds(10), [] { return g_inside >= 2; })) {
           return tarnwick::fail("calls did not overlap");
         }
         return json(true);
       }},
      // Statuses s0..s<n-1>, each followed by `per` values of both progress
      // events that name the status they follow (index * 1e6 + k), then "end".
      {"Burst", {N, N},
       [](const json& a) -> Result<json> {
         auto& ctx = waitForContext();
         const int n = a[0].get<int>(), per = a[1].get<int>();
         for (int i = 0; i < n; ++i) {
           ctx.emit("update:status", fmt::format("s{}", i));
           for (int k = 0; k < per; ++k) {
             ctx.emit("update:fileProgress", i * 1e6 + k);
             ctx.emit("update:totalProgress", i * 1e6 + k + 0.5);
           }
         }
         ctx.emit("update:status", "end");
         return json(nullptr);
       }},
      {"Emit", {S, S},
       [](const json& a) -> Result<json> {
         waitForContext().emit(a[0].get<std::string>(), a[1]);
         return json(nullptr);
       }},
      {"Report", {S},
       [](const json& a) -> Result<json> {
         std::printf("REPORT %s\n", a[0].get<std::string>().c_str());
         std::fflush(stdout);
         return json(nullptr);
       }},
  };
  auto r = tarnwick::shell::run(o);
  if (!r) {
    std::printf("RUN-ERROR %s\n", r.error().text.c_str());
    return 2;
  }
  std::printf("RUN-END\n");
  std::fflush(stdout);
  return 0;
}
