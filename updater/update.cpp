#include "updater/stages.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater {

Status updateOnce(const Session& session, const std::string& manifestPath, const std::string& installDir) {
  return updateOnce(session, manifestPath, installDir, PassOptions{});
}

// The pass as its stages (updater/stages.hpp): each one's value is the next one's input.
Status updateOnce(const Session& session, const std::string& manifestPath, const std::string& installDir,
                  const PassOptions& options) {
  using namespace stages;
  auto read = readAndPlan(session, manifestPath, installDir, options);
  if (!read) return fail(read.error());
  const Examined ex = examine(std::move(*read), options);
  if (ex.downloads() == 0) {
    session.emit("update:status", "Up to date");
    session.emit("update:totalProgress", 1.0);
    diag(options, "No files to download.");
    return {};
  }

  const FetchPlan fetches = planFetches(ex, session, options);
  if (auto fits = preflight(fetches, installDir, options); !fits) return fits;
  diag(options, "Preflight {:.3f} s: {} files, {} bytes to fetch",
       std::chrono::duration<double>(options.clock() - ex.times.examined).count(), ex.downloads(), fetches.toFetch);

  // The transfers run on threads of their own; this thread announces them in
  // manifest order, turns their progress into events and ends the pass.
  TransferPool pool(ex, fetches, options);
  // Only bytes fetched now count: a resumed file's kept bytes are not in toFetch.
  TransferReporter reporter(session, fetches.toFetch, options.clock);
  const PassState state = transfer(pool, ex, fetches, session, reporter, options);
  return finish(pool, state, session, reporter, installDir, options);
}

}  // namespace tarnwick::updater
