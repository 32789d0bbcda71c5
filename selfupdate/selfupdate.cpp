#include "selfupdate/selfupdate.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "core/log.hpp"
#include "platform/path.hpp"
#include "platform/strings.hpp"
#include "platform/url.hpp"
#include "updater/digest.hpp"
#include "updater/kept.hpp"
#include "updater/signed.hpp"

namespace tarnwick::selfupdate {

namespace {

// The swap's shared state: the swapped launcher path (written by the
// self-update task, read by the main thread after the shell's run) and the
// handshake that keeps the shutdown from ending the process mid-swap.
struct SwapState {
  std::mutex mu;
  std::condition_variable cv;
  bool swapping = false;
  bool closing = false;
  std::string swappedPath;
};

SwapState& state() {
  static SwapState s;
  return s;
}

// Held across the two renames and the publication of the swapped path; refuses
// to begin once the shutdown has started.
class SwapWindow {
 public:
  SwapWindow() {
    auto& s = state();
    std::lock_guard lock(s.mu);
    if (s.closing) return;
    s.swapping = true;
    open_ = true;
  }
  ~SwapWindow() {
    if (!open_) return;
    auto& s = state();
    {
      std::lock_guard lock(s.mu);
      s.swapping = false;
    }
    s.cv.notify_all();
  }
  SwapWindow(const SwapWindow&) = delete;
  SwapWindow& operator=(const SwapWindow&) = delete;

  bool open() const { return open_; }
  void publish(const std::string& launcherPath) {
    std::lock_guard lock(state().mu);
    state().swappedPath = launcherPath;
  }

 private:
  bool open_ = false;
};

class GateCloser {
 public:
  explicit GateCloser(Gate& g) : gate_(g) {}
  ~GateCloser() { gate_.close(); }
  GateCloser(const GateCloser&) = delete;
  GateCloser& operator=(const GateCloser&) = delete;

 private:
  Gate& gate_;
};

std::string withoutTrailingSlashes(std::string_view s) { return std::string(text::trimRight(s, '/')); }

updater::KeptPlace keptPlace(const std::string& folder) {
  return {path::join({folder, std::string(kKeptDescriptionName)}), http::limits().maxJsonBody, "launcher description"};
}

// One fetch: conditional when `kept` is given, and then, on a 304, the kept
// copy read exactly as a fetched one is (signature, the description's rules).
// The answer, with its connection, is let go on return: the download that may
// follow does not keep it open.
Result<launcherInfo> fetchDescriptionOnce(const Seams& io, const std::string& address,
                                          const updater::KeptCopy* kept, bool& fromKept) {
  http::RequestOptions opts;
  if (kept) updater::askIfChanged(opts, *kept);
  auto answer = io.fetch(address, opts);
  if (!answer) return fail(answer.error());
  const int status = answer->response->status();
  fromKept = kept && status == 304;
  if (status != 200 && !fromKept) return failf("{}: http {}", kDescriptionPath, status);
  updater::KeptCopy fresh;
  fresh.etag = answer->response->header("ETag");
  fresh.lastModified = answer->response->header("Last-Modified");
  bool keepable = io.keptFolder && !fromKept && (!fresh.etag.empty() || !fresh.lastModified.empty());
  if (fromKept)
    answer->response = updater::keptBody(kept->body, answer->response->effectiveURL());
  else if (keepable)
    answer->response =
        updater::copyingBody(std::move(answer->response), fresh.body, keepable, http::limits().maxJsonBody);
  Answer signature;  // its client outlives the response handed to the check
  auto get = [&](const std::string& a) -> Result<std::unique_ptr<http::Response>> {
    if (fromKept && !kept->signature.empty()) return updater::keptBody(kept->signature, a);
    auto r = io.fetch(a, {});
    if (!r) return fail(r.error());
    signature = std::move(*r);
    if (signature.response->status() != 200 || !keepable) return std::move(signature.response);
    // The signature's bytes, kept with the description they sign.
    auto text = signature.response->readAll(updater::kMaxSignatureFile);
    if (!text) return fail(text.error());
    fresh.signature = *text;
    return updater::keptBody(std::move(*text), a);
  };
  auto stamp = updater::checkSigned(updater::kSignedLauncher, answer->response, address, get,
                                    http::limits().maxJsonBody, io.trust);
  if (!stamp) return fail(stamp.error());
  auto info = jsonio::decodeFirst<launcherInfo>(*answer->response, http::limits().maxJsonBody);
  if (!info) return fail(info.error());
  if (info->SHA256.size() != 64 || info->Size <= 0 || info->URL.empty())
    return failf("bad answer from {}", kDescriptionPath);
  // Only a description read and accepted as one moves the record on and is kept.
  updater::recordAccepted(*stamp);
  // The copy holds what was read: the whole signed bytes, or the description's
  // value, which is all a later read takes from it.
  if (keepable) updater::keepCopy(keptPlace(*io.keptFolder), address, fresh);
  return info;
}

Result<launcherInfo> fetchDescription(const Seams& io) {
  const std::string address = withoutTrailingSlashes(io.baseURL) + std::string(kDescriptionPath);
  std::optional<updater::KeptCopy> kept;
  if (io.keptFolder) kept = updater::readKept(keptPlace(*io.keptFolder), address);
  bool fromKept = false;
  auto got = fetchDescriptionOnce(io, address, kept ? &*kept : nullptr, fromKept);
  if (got || !fromKept) return got;
  // The server said "unchanged", but the kept copy does not verify or read:
  // it goes, and the description comes whole.
  log::logf("Kept launcher description not usable ({}); fetching it whole", got.error());
  updater::dropKept(keptPlace(*io.keptFolder));
  return fetchDescriptionOnce(io, address, nullptr, fromKept);
}

}  // namespace

std::string downloadAddress(std::string_view baseURL, std::string_view url) {
  // The server's own address (or path): fit for a request, otherwise as given.
  if (text::startsWith(url, "http")) return url::escapeAddress(url);
  return withoutTrailingSlashes(baseURL) + "/" + url::escapeAddress(text::trimLeft(url, '/'));
}

std::string swappedLauncherPath() {
  std::lock_guard lock(state().mu);
  return state().swappedPath;
}

void waitForSwapToFinish() {
  auto& s = state();
  std::unique_lock lock(s.mu);
  s.closing = true;
  s.cv.wait(lock, [&] { return !s.swapping; });
}

void resetForTesting() {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.swapping = false;
  s.closing = false;
  s.swappedPath.clear();
}

Result<bool> trySelfUpdate(const Session& session, const Seams& io) {
  auto exe = io.executablePath();
  if (!exe) return fail(exe.error());
  std::string launcherPath = *exe;
  if (auto resolved = io.resolveLinks(*exe)) launcherPath = *resolved;
  const std::string newPath = launcherPath + ".new";
  const std::string oldPath = launcherPath + ".old";

  auto info = fetchDescription(io);
  if (!info) return fail(info.error());

  auto local = io.digest(launcherPath);
  if (!local) return fail(local.error());
  if (updater::sameDigest(*local, info->SHA256)) {
    log::record("Self-update: launcher is up to date");
    return false;
  }
  if (!io.mayReplace) {
    log::logf("Self-update: the server offers another launcher {} (this one {}); the system's package manager "
              "updates this one",
              info->SHA256.substr(0, 12), local->substr(0, 12));
    session.emit("update:status", std::string(kNewerLauncherStatus));
    return false;
  }
  log::logf("Self-update: new launcher {} (this one {})", info->SHA256.substr(0, 12), local->substr(0, 12));

  const std::string address = downloadAddress(io.baseURL, info->URL);
  session.emit("update:status", "Downloading " + path::base(launcherPath));

  std::int64_t received = 0;
  // The digest of the very bytes the download wrote: no second read of the file.
  auto fetched = io.download(address, newPath, info->Size, info->Size, &received);
  if (!fetched) {
    (void)io.remove(newPath);
    return fail(fetched.error());
  }
  if (!updater::sameDigest(*fetched, info->SHA256)) {
    (void)io.remove(newPath);
    return fail("downloaded launcher has a wrong checksum");
  }

  // The download lands as a plain file (0666 less the umask); without execute
  // bits the swapped-in launcher could not be started at all.
  if (auto st = io.makeExecutable(newPath); !st) {
    (void)io.remove(newPath);
    return fail(st.error());
  }

  SwapWindow window;
  if (!window.open()) {
    // The window has closed and the process is ending: a swap begun now could
    // be cut off between the renames. The next start removes the ".new" too.
    (void)io.remove(newPath);
    return fail("the launcher is closing");
  }

  // A virus scanner opens the just-written ".new" (and may open the running
  // launcher) without letting it be renamed, for a moment: each rename gets the
  // updater's replace attempts.
  auto renamed = [&](const std::string& from, const std::string& to) {
    return updater::withReplaceRetries([&] { return io.rename(from, to); }, io.sleep);
  };
  (void)io.remove(oldPath);
  if (auto st = renamed(launcherPath, oldPath); !st) {
    (void)io.remove(newPath);
    return fail(Error::wrap(
        "cannot move the running launcher aside (folder not writable?): " + st.error().text, st.error()));
  }
  if (auto st = renamed(newPath, launcherPath); !st) {
    (void)renamed(oldPath, launcherPath);
    (void)io.remove(newPath);
    return fail(st.error());
  }
  window.publish(launcherPath);
  if (io.swapped) io.swapped(launcherPath);
  return true;
}

void selfUpdate(const Session& session, Gate& done, const std::function<void()>& quit,
                const std::vector<std::string>& args, const Seams& seams) {
  GateCloser closeGate(done);

  if (std::ranges::find(args, kSelfUpdatedFlag) != args.end()) {
    log::record("Self-update: started by an update, skipping the check");
    return;
  }

  if (!seams.mayReplace) log::record("Self-update: off, the system's package manager updates this launcher");

  Result<bool> swapped = false;
  try {
    swapped = trySelfUpdate(session, seams);
  } catch (const std::exception& e) {
    // This task runs on a thread of its own: a stray exception would end the
    // whole launcher instead of just this check.
    swapped = fail(e.what());
  }
  if (!swapped) {
    log::logln("Self-update failed, keeping this launcher:", swapped.error());
    return;
  }
  if (!*swapped) return;

  log::logln("Self-update: done, restarting", swappedLauncherPath());
  session.emit("update:status", "Restarting launcher");
  if (quit) quit();
}

}  // namespace tarnwick::selfupdate
