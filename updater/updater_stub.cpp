/*
 * Every updater entry point here fails at once with the error text "not implemented", without
 * reaching the network or the disk; only the two functions below differ.
 */
#include "updater/download.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater {
Result<std::unique_ptr<http::Response>> httpGETNotSecuence(const AppCore&, const std::string&) { return fail("not implemented"); }
Status downloadWithProgress(const AppCore&, const std::string&, const std::string&, std::int64_t, std::int64_t, std::int64_t*) { return fail("not implemented"); }
Result<FileDigest> sha256File(const std::string&) { return fail("not implemented"); }
Status atomicReplace(const std::string&, const std::string&) { return fail("not implemented"); }
Status ensureDir(const std::string&) { return fail("not implemented"); }
Status updateOnce(AppCore&, const std::string&, const std::string&) { return fail("not implemented"); }
// It waits on the self-update gate before failing, keeping the order the header's driver promises;
// if the gate never opens, this never returns.
Status UpdateFromManifest(AppCore& app, const std::string&, const std::string&) {
  app.selfUpdateDone().wait();
  return fail("not implemented");
}
// Returns an empty list, meaning no statuses at all.
std::vector<std::string> CheckUpdates(AppCore&) { return {}; }
}  // namespace tarnwick::updater
