// The window watch on X11. A window's process is learnt from the X server
// itself (the X-Resource extension knows the process behind each local
// connection), because many programs never set _NET_WM_PID; that property is
// only the fallback for connections whose process the server cannot tell.

#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/windows_x11_internal.hpp"
#include "platform/windows.hpp"

// Xlibint.h (for the per-connection error hook) defines min and max macros,
// so it comes after every C++ header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/Xlibint.h>
#undef min
#undef max

namespace tarnwick::windows {

namespace x11 {

long clientPid(unsigned long window, std::span<const XClient> clients) {
  for (const auto& c : clients)
    if ((window & ~c.mask) == c.base) return c.pid;
  return kUnknownPid;
}

namespace {
Bool dropError(Display*, XErrorEvent*, xError*) { return False; }
}  // namespace

// Windows close while we look at them, so BadWindow and the like are normal
// here, and the default handler would end the process. A hook on our own
// connection drops them before any process-wide handler sees them; the
// toolkit's handler, which the launcher's window relies on, stays untouched.
// Each failed request still reports its failure to us through its result.
void silenceErrors(Display* d) {
  for (int code = 1; code < 256; ++code) XESetWireToError(d, code, dropError);
}

}  // namespace x11

namespace {

using x11::XClient;

struct CloseDisplay {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
struct FreeX {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};

std::vector<XClient> queryClients(Display* d) {
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XResQueryExtension(d, &eventBase, &errorBase)) return {};
  if (!XResQueryVersion(d, &major, &minor)) return {};

  int n = 0;
  XResClient* raw = nullptr;
  if (!XResQueryClients(d, &n, &raw)) return {};
  std::unique_ptr<XResClient, FreeX> rawOwner(raw);
  std::vector<XClient> clients;
  clients.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) clients.push_back({raw[i].resource_base, raw[i].resource_mask, x11::kUnknownPid});

  // Process ids came with version 1.2 of the extension.
  if (major < 1 || (major == 1 && minor < 2)) return clients;
  XResClientIdSpec all{0, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  if (XResQueryClientIds(d, 1, &all, &count, &ids) != Success) return clients;
  for (long i = 0; i < count; ++i) {
    if (XResGetClientIdType(&ids[i]) != XRES_CLIENT_ID_PID) continue;
    pid_t pid = XResGetClientPid(&ids[i]);
    if (pid < 0) continue;
    for (auto& c : clients)
      if ((ids[i].spec.client & ~c.mask) == c.base) c.pid = pid;
  }
  XResClientIdsDestroy(count, ids);
  return clients;
}

// The first 32-bit items of a property of `type`; absent when it is missing.
std::optional<std::vector<unsigned long>> longsProperty(Display* d, Window w, Atom prop, Atom type,
                                                        long maxItems) {
  if (prop == None || type == None) return std::nullopt;
  Atom actualType = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, maxItems, False, type, &actualType, &format, &n, &after, &data) != Success)
    return std::nullopt;
  std::unique_ptr<unsigned char, FreeX> owner(data);
  if (!data || actualType != type || format != 32) return std::nullopt;
  // Xlib hands 32-bit items over as longs.
  const auto* items = reinterpret_cast<const unsigned long*>(data);
  return std::vector<unsigned long>(items, items + n);
}

std::vector<Window> childrenOf(Display* d, Window w) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return {};
  std::unique_ptr<Window, FreeX> owner(children);
  return std::vector<Window>(children, children + n);
}

class Check {
 public:
  Check(Display* d, long pid)
      : d_(d),
        pid_(pid),
        clients_(queryClients(d)),
        netWmPid_(XInternAtom(d, "_NET_WM_PID", True)),
        wmState_(XInternAtom(d, "WM_STATE", True)),
        clientList_(XInternAtom(d, "_NET_CLIENT_LIST", True)) {}

  bool onScreen(int screen) {
    Window root = RootWindow(d_, screen);
    // With a window manager, its client list names the programs' own windows
    // however deep it nests them in frames.
    auto listed = longsProperty(d_, root, clientList_, XA_WINDOW, 1 << 16);
    if (listed)
      for (unsigned long w : *listed)
        if (ownedShown(w)) return true;
    // The root's children: every window without a manager, and windows a
    // manager does not list (override-redirect ones such as splash screens).
    // Without a client list, a reparenting manager's frames hold the
    // programs' windows one level down.
    for (Window w : childrenOf(d_, root)) {
      if (owned(w)) {
        if (shown(w)) return true;
        continue;
      }
      if (listed) continue;
      for (Window c : childrenOf(d_, w))
        if (ownedShown(c)) return true;
    }
    return false;
  }

 private:
  bool owned(Window w) {
    long p = x11::clientPid(w, clients_);
    if (p == x11::kUnknownPid) {
      auto prop = longsProperty(d_, w, netWmPid_, XA_CARDINAL, 1);
      if (prop && !prop->empty()) p = static_cast<long>((*prop)[0]);
    }
    return p == pid_;
  }

  // Mapped and viewable, or mapped by the program and since minimised or
  // moved to another desktop by the manager (WM_STATE Normal or Iconic).
  bool shown(Window w) {
    XWindowAttributes attr{};
    if (!XGetWindowAttributes(d_, w, &attr)) return false;
    if (attr.map_state == IsViewable) return true;
    auto state = longsProperty(d_, w, wmState_, wmState_, 1);
    return state && !state->empty() && ((*state)[0] == NormalState || (*state)[0] == IconicState);
  }

  bool ownedShown(Window w) { return owned(w) && shown(w); }

  Display* d_;
  long pid_;
  std::vector<XClient> clients_;
  Atom netWmPid_, wmState_, clientList_;
};

}  // namespace

bool hasVisibleWindow(long pid) {
  if (pid <= 0) return false;
  // One connection per check, closed at its end: nothing stays behind.
  std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(nullptr));
  if (!display) return false;
  x11::silenceErrors(display.get());
  Check check(display.get(), pid);
  for (int s = 0; s < ScreenCount(display.get()); ++s)
    if (check.onScreen(s)) return true;
  return false;
}

}  // namespace tarnwick::windows
