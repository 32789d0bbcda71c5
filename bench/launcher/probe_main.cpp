// A measuring build of the launcher: the shipped entry sequence and page, plus
// two bound methods for the page's probe (probe.js): BenchReport, through
// which its frame counter reports, and BenchOptions, which hands it what the
// benchmark asks for through the environment: BENCH_FRAMES=0 leaves the frame
// counter out, BENCH_STYLE is a style sheet added to the page (to find what a
// part of the look costs by turning it off). Never shipped; bench/launcher/run.sh
// builds it.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/launcher.hpp"

namespace {

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  const int code = tarnwick::runLauncher(argc, argv, [start](tarnwick::shell::Options& o) {
    o.bindings.push_back({"BenchReport", {tarnwick::shell::ParamType::String},
                          [start](const nlohmann::json& args) -> tarnwick::Result<nlohmann::json> {
                            const auto ms = std::chrono::duration<double, std::milli>(
                                                std::chrono::steady_clock::now() - start)
                                                .count();
                            std::printf("bench %.1f %s\n", ms, args.at(0).get<std::string>().c_str());
                            std::fflush(stdout);
                            return nlohmann::json(nullptr);
                          }});
    o.bindings.push_back({"BenchOptions", {}, [](const nlohmann::json&) -> tarnwick::Result<nlohmann::json> {
                            return nlohmann::json{{"frames", envOr("BENCH_FRAMES", "1") != "0"},
                                                  {"style", envOr("BENCH_STYLE", "")}};
                          }});
  });
  std::fflush(nullptr);
  std::quick_exit(code);
}
