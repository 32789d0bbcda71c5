#include <mutex>
#include <optional>

#include "platform/process.hpp"
#include "platform/windows/win32.hpp"

namespace tarnwick::process {

namespace {

class WindowsChild final : public Child {
 public:
  WindowsChild(win32::Handle process, DWORD pid) : process_(std::move(process)), pid_(pid) {}
  long pid() const override { return static_cast<long>(pid_); }

  ExitOutcome wait() override {
    std::lock_guard lock(mu_);
    if (outcome_) return *outcome_;
    DWORD code = 0;
    if (::WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(process_.get(), &code)) {
      outcome_ = fail(win32::lastError("wait"));
    } else if (code == 0) {
      outcome_ = ExitOutcome{};
    } else {
      // Exit codes are unsigned on Windows (0xC0000005 for a crash).
      outcome_ = failf("exit status {}", static_cast<unsigned long>(code));
    }
    process_.reset();
    return *outcome_;
  }

 private:
  win32::Handle process_;
  const DWORD pid_;
  std::mutex mu_;
  std::optional<ExitOutcome> outcome_;
};

// The null device for one standard stream, inheritable so the child gets it.
win32::Handle nullDevice(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return win32::Handle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
}

struct AttributeList {
  std::vector<char> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data()); }
  bool ready = false;
  ~AttributeList() {
    if (ready) ::DeleteProcThreadAttributeList(get());
  }
};

}  // namespace

Result<std::unique_ptr<Child>> start(const Command& command) {
  const std::string what = "start " + command.program;
  win32::Handle in = nullDevice(GENERIC_READ), out = nullDevice(GENERIC_WRITE), err = nullDevice(GENERIC_WRITE);
  if (!in.valid() || !out.valid() || !err.valid()) return fail(win32::lastError(what));

  // Only the three null-device handles are inherited, even when another
  // thread creates an inheritable handle of its own at this moment.
  HANDLE inherit[] = {in.get(), out.get(), err.get()};
  AttributeList attrs;
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  attrs.storage.resize(size);
  if (!::InitializeProcThreadAttributeList(attrs.get(), 1, 0, &size)) return fail(win32::lastError(what));
  attrs.ready = true;
  if (!::UpdateProcThreadAttribute(attrs.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr,
                                   nullptr))
    return fail(win32::lastError(what));

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.get();
  si.StartupInfo.hStdOutput = out.get();
  si.StartupInfo.hStdError = err.get();
  si.lpAttributeList = attrs.get();

  std::wstring cmdline = win32::widen(windowsCommandLine(command.program, command.args));
  const std::wstring program = win32::widen(command.program);
  const std::wstring dir = command.workingDir ? win32::widen(*command.workingDir) : std::wstring();
  // No console window for a console program; a process group of its own so a
  // Ctrl+C aimed at ours never reaches it; it runs on after we end.
  const DWORD flags =
      CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION pi{};
  // With searchPath the system looks the name up (program folder, system
  // folders, PATH); otherwise the path is taken exactly as given.
  if (!::CreateProcessW(command.searchPath ? nullptr : program.c_str(), cmdline.data(), nullptr, nullptr, TRUE, flags,
                        nullptr, command.workingDir ? dir.c_str() : nullptr, &si.StartupInfo, &pi))
    return fail(win32::lastError(what));
  ::CloseHandle(pi.hThread);
  return std::unique_ptr<Child>(new WindowsChild(win32::Handle(pi.hProcess), pi.dwProcessId));
}

// Windows keeps no ended processes around for their parent; closing our
// handle to it is all that letting go takes.
void reapWhenDone(std::unique_ptr<Child> child) { child.reset(); }

}  // namespace tarnwick::process
