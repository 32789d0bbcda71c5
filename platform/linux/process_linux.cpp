#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/process.hpp"

extern char** environ;

namespace tarnwick::process {

namespace {

// Go-style outcome texts: "exit status 1", "signal: killed".
ExitOutcome outcomeOf(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code == 0) return {};
    return failf("exit status {}", code);
  }
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* d = ::sigdescr_np(sig);
    std::string name = d ? d : fmt::format("signal {}", sig);
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
    if (WCOREDUMP(status)) name += " (core dumped)";
    return failf("signal: {}", name);
  }
  return failf("wait status {}", status);
}

class LinuxChild final : public Child {
 public:
  explicit LinuxChild(pid_t pid) : pid_(pid) {}
  long pid() const override { return pid_; }

  ExitOutcome wait() override {
    std::lock_guard lock(mu_);
    if (outcome_) return *outcome_;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      outcome_ = fail(systemError(errno, "wait"));
    } else {
      outcome_ = outcomeOf(status);
    }
    return *outcome_;
  }

 private:
  const pid_t pid_;
  std::mutex mu_;
  std::optional<ExitOutcome> outcome_;
};

// Owns the spawn attribute objects so every way out releases them.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actionsOk = false, attrOk = false;
  ~SpawnSetup() {
    if (actionsOk) posix_spawn_file_actions_destroy(&actions);
    if (attrOk) posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

Result<std::unique_ptr<Child>> start(const Command& command) {
  const std::string what = "start " + command.program;
  SpawnSetup s;
  if (int e = posix_spawn_file_actions_init(&s.actions)) return fail(systemError(e, what));
  s.actionsOk = true;
  if (int e = posix_spawnattr_init(&s.attr)) return fail(systemError(e, what));
  s.attrOk = true;

  // Standard streams on the null device; every other handle of ours stays
  // behind, so the child holds nothing that keeps our files or sockets alive.
  int e = posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  if (!e) e = posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
  if (!e) e = posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
  if (!e) e = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  if (!e && command.workingDir) e = posix_spawn_file_actions_addchdir_np(&s.actions, command.workingDir->c_str());
  if (e) return fail(systemError(e, what));

  // A session of its own: no terminal hang-up or group signal aimed at us
  // reaches it. Signal mask and handlers start clean instead of inheriting
  // whatever the launcher's toolkit blocked or ignored.
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  e = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (!e) e = posix_spawnattr_setsigmask(&s.attr, &empty);
  if (!e) e = posix_spawnattr_setsigdefault(&s.attr, &all);
  if (e) return fail(systemError(e, what));

  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  // glibc reports a failed exec (missing file, no execute permission) here,
  // not as an exit status of the child.
  e = command.searchPath ? posix_spawnp(&pid, command.program.c_str(), &s.actions, &s.attr, argv.data(), environ)
                      : posix_spawn(&pid, command.program.c_str(), &s.actions, &s.attr, argv.data(), environ);
  if (e) return fail(systemError(e, what));
  return std::unique_ptr<Child>(new LinuxChild(pid));
}

void reapWhenDone(std::unique_ptr<Child> child) {
  if (!child) return;
  std::thread([c = std::move(child)] { (void)c->wait(); }).detach();
}

}  // namespace tarnwick::process
