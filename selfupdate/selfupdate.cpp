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

// The answer, with its connection, is let go on return: the download that may
// follow does not keep it open.
Result<launcherInfo> fetchDescription(const Seams& io) {
  const std::string address = withoutTrailingSlashes(io.baseURL) + std::string(kDescriptionPath);
  auto answer = io.fetch(address);
  if (!answer) return fail(answer.error());
  if (int status = answer->response->status(); status != 200) return failf("{}: http {}", kDescriptionPath, status);
  Answer signature;  // its client outlives the response handed to the check
  auto get = [&](const std::string& a) -> Result<std::unique_ptr<http::Response>> {
    auto r = io.fetch(a);
    if (!r) return fail(r.error());
    signature = std::move(*r);
    return std::move(signature.response);
  };
  auto stamp = updater::checkSigned(updater::kSignedLauncher, answer->response, address, get,
                                    http::limits().maxJsonBody, io.trust);
  if (!stamp) return fail(stamp.error());
  auto info = jsonio::decodeFirst<launcherInfo>(*answer->response, http::limits().maxJsonBody);
  if (!info) return fail(info.error());
  if (info->SHA256.size() != 64 || info->Size <= 0 || info->URL.empty())
    return failf("bad answer from {}", kDescriptionPath);
  // Only a description read and accepted as one moves the record on.
  updater::recordAccepted(*stamp);
  return info;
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
