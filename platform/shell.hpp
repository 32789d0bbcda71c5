#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/context.hpp"
#include "platform/error.hpp"

// The desktop shell: a frameless window whose surface is the page.
namespace tarnwick::shell {

// The handle the shell gives to the start-up callback; the host hands it back
// to reach the shell at run time. It lives until the process ends.
class ShellContext {
 public:
  virtual ~ShellContext() = default;
  // Requests and waits are bound to this; it does not end while the shell runs.
  virtual Context context() const = 0;
  // Sends one value to every page subscriber of `event`. Any thread.
  virtual void emit(std::string_view event, nlohmann::json value) = 0;
  // Opens the address with the desktop's default handler, without a shell.
  virtual void openURL(const std::string& url) = 0;
  // Asks the shell to close the window and end its run.
  virtual void quit() = 0;
};

enum class ParamType { String, Number, Bool };

// One method callable from the page. The shell checks the arguments against
// `params` before `invoke` runs; `invoke` gets a JSON array of exactly those.
struct BoundMethod {
  std::string name;
  std::vector<ParamType> params;
  std::function<Result<nlohmann::json>(const nlohmann::json& args)> invoke;
};

// Checks a call's arguments against the method; the shell's own rejection text on failure.
Status checkArguments(const BoundMethod& m, const nlohmann::json& args);

// A call as every shell runs it: arguments checked before the method runs, the
// method's error as its text, and a stray exception turned into an error
// instead of ending the process.
Result<nlohmann::json> invokeBound(const BoundMethod& method, const nlohmann::json& args);

struct AssetFile {
  std::string_view path;  // relative to the served root, e.g. "index.html", "assets/x.js"
  std::span<const unsigned char> data;
};

struct Options {
  std::string title;
  int width = 0;
  int height = 0;
  bool frameless = false;
  bool resizable = true;
  std::uint8_t background[4] = {0, 0, 0, 0};  // RGBA
  // Linux: the web view draws without the GPU (Mesa's software GL fails
  // there). The Windows shell ignores it: WebView2 keeps its own GPU blocklist.
  bool disableGpu = false;
  std::span<const AssetFile> assets;
  std::function<void(ShellContext&)> startup;  // called on a thread of its own
  // Events whose value only says where something stands: a newer one replaces
  // an older one of the same name that has not reached the page yet.
  std::vector<std::string> coalescedEvents;
  std::vector<BoundMethod> bindings;
  // Gets the shell's own diagnostics, one record each (the web view's
  // version, a refused navigation, a crashed page). Any thread.
  std::function<void(std::string_view record)> log;
  // Called on a thread of its own when the shell gives up on a web view that
  // failed while the page ran, before the window closes: work that must not
  // be cut off (an update) pauses or finishes. The window closes when it returns.
  std::function<void()> finishWork;
};

// Whether a failed run's error came after the page had been running (the web
// view was lost mid-session) rather than from a shell that could not start.
bool stoppedMidSession(const Error& e);
Error midSessionError(std::string text);

// Brings the launcher's window (or, before it exists, the dialog the launcher
// shows) to the front: restored if minimised, raised, given the focus. Any
// thread; nothing when the process shows no window.
void present();
// Closes the launcher's window as its own close button would. Any thread;
// nothing before the window exists.
void requestClose();

// Runs the window until it closes or quit() is asked for; an error with the
// shell's own text when it cannot run at all (no display, no web view).
Status run(const Options& options);

// First thing in main: on Windows, libraries loaded by name then come only
// from the system folder and the executable's own, never from the working
// folder or PATH where a planted copy could wait. Nothing elsewhere.
void restrictLibrarySearch();

// Tells the player that the launcher cannot run: on Windows a message box
// (the player started a windowed program and sees no standard error); nothing
// elsewhere, where standard error and the log are seen. Returns once read.
void showFatalError(std::string_view title, std::string_view text);

}  // namespace tarnwick::shell
