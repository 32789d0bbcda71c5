// A measuring build of the launcher: the shipped entry sequence and page, plus
// one bound method, BenchReport, through which the page's frame counter
// (probe.js) reports. Never shipped; bench/launcher/run.sh builds it.

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host/launcher.hpp"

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
  });
  std::fflush(nullptr);
  std::quick_exit(code);
}
