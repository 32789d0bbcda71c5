#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

// One launcher at a time per user and install folder. The first start claims
// the place; a later one hands its request over to it and ends, before any
// window or wait of its own.
//
// Linux: a lock file (flock) and a socket beside it in the user's runtime
// folder; the kernel lets go of the lock when its holder ends, however it ends.
// Windows: a named mutex in the session's namespace and a message-only window
// (class kWindowClass, named after the install folder) that takes the requests.
namespace tarnwick::instance {

// What a later start asks of the first.
enum class Request {
  Present,  // show yourself: restored, raised, focused
  Close,    // close as the window's own close would (an installer asks this)
};

struct Handlers {
  std::function<void()> present;  // on a thread of the claim's own
  std::function<void()> close;
};

// The Windows message-only window that takes the requests, and its messages:
// kPresentMessage (no arguments) and WM_CLOSE.
inline constexpr const wchar_t* kWindowClass = L"VellariTarnwickLauncher.Instance";
inline constexpr unsigned kPresentMessage = 0x8000 + 0x54;  // WM_APP + 'T'

// The name of the claim for an install folder: 16 hexadecimal digits of its
// SHA-256, the folder taken without a trailing separator and, on Windows,
// whose file names ignore case, in lower case.
std::string keyFor(std::string_view installFolder);

// The request as it travels on the Linux socket: one line.
std::string_view requestLine(Request r);
std::optional<Request> parseRequest(std::string_view line);

// Where the Linux lock and socket live: XDG_RUNTIME_DIR when set and not
// empty, else a folder of the user's own under /tmp.
std::string runtimeDirFrom(const std::optional<std::string>& xdgRuntimeDir, unsigned uid);

// Held by the first launcher; lets go when destroyed (before a successor starts).
class Claim {
 public:
  virtual ~Claim() = default;
};

// Claims the place for `key` (`installFolder` names the Windows window). The
// claim when this is the first launcher, or a null pointer once the running
// one has taken `request`. A launcher that holds the place but does not answer
// within about two seconds is an error; a crashed one never holds it.
Result<std::unique_ptr<Claim>> claim(const std::string& key, const std::string& installFolder, Request request,
                                     Handlers handlers);

}  // namespace tarnwick::instance
