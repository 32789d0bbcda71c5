#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace tarnwick::game {

// Starts the game client and answers once it shows a window, ends first, or
// 30 s passed. On failure `text` may still carry "error execute client".
struct StartResult {
  std::string text;
  Status status;
};
struct GameWatch;
StartResult StartGame(const GameWatch& watch);

// Told about a game that a start answered "OK" for, which runs on after the
// answer. `running` comes just before the answer, `ended` once the process has
// ended, always in that order, each from the thread that saw it; neither may
// block. A game that ends before the answer gets neither.
struct GameWatch {
  std::function<void()> running;
  std::function<void()> ended;
};

// The games started from here that still run. `tell` hears whether any runs
// each time that changes, in the order the changes came; a watch from
// watch() counts one start. Any thread.
class RunningGames {
 public:
  explicit RunningGames(std::function<void(bool running)> tell) : tell_(std::move(tell)) {}
  GameWatch watch();
  // Whether a game started from here runs, or a start is under way.
  bool busy();

  // One start at a time, and none beside a running game: true when the
  // caller may start one, which it then ends with endStart().
  bool beginStart();
  void endStart();

 private:
  void add(int by);

  std::mutex mu_;
  int count_ = 0;
  bool starting_ = false;
  std::function<void(bool)> tell_;
};

// The refusal of a start while a game started from here runs (or starts).
inline constexpr const char* kAlreadyRunning = "the game is already running";

// StartGame for the page: refused with kAlreadyRunning while `games` is
// busy, so a second PLAY never starts a second copy.
StartResult StartGameOnce(RunningGames& games);

// How long a start waits and how it looks for the window. The defaults are
// the launcher's; tests shorten the times and may replace the window check.
struct StartOptions {
  std::chrono::milliseconds interval{250};  // between window checks; the first falls one interval after the start
  std::chrono::milliseconds deadline{30'000};  // after the start, "OK" without a window
  std::function<bool(long pid)> hasWindow;  // empty: the desktop's top-level windows
  std::function<void(long pid)> started;    // told the process id once it runs
  GameWatch watch;
};

// StartGame from step 2 on: starts `executable` and watches it.
StartResult startGameAt(const std::string& executable, const StartOptions& options = {});

// When the window check due at or before `now` has been taken, the next one
// falls at the first point of the schedule start + k * interval after `now`:
// ticks missed while a check ran merge into one.
std::chrono::steady_clock::time_point nextTickAfter(std::chrono::steady_clock::time_point start,
                                                   std::chrono::steady_clock::duration interval,
                                                   std::chrono::steady_clock::time_point now);

// The server base URL without trailing "/".
std::string GetSiteURL();
std::string siteURLFrom(std::string_view serverBaseURL);

// Hands an address to the desktop's default handler; empty while there is no
// window to ask.
using Opener = std::function<void(const std::string& url)>;

// Hands an http(s) address to `open`.
Status OpenLink(const Opener& open, const std::string& url);
// Whether OpenLink would hand `url` over: nothing, or the refusal.
Status checkLink(const std::string& url);

}  // namespace tarnwick::game
