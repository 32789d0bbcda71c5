#pragma once

#include <span>

struct _XDisplay;  // NOLINT(bugprone-reserved-identifier): Xlib's own name for Display

// The pure part of the X11 window watch, apart for tests.
namespace tarnwick::windows::x11 {

// One connection to the X server as the X-Resource extension reports it: its
// resource ids are those with (id & ~mask) == base.
struct XClient {
  unsigned long base = 0;
  unsigned long mask = 0;
  long pid = -1;  // -1: the server does not know (remote client, old server)
};

inline constexpr long kUnknownPid = -1;

// The process that created `window`, by the X server's own client table;
// kUnknownPid when no client or no process id is known for it.
long clientPid(unsigned long window, std::span<const XClient> clients);

// Makes X errors on `display` (a window that vanished mid-look gives
// BadWindow) fail only the request that caused them, never the process.
void silenceErrors(_XDisplay* display);

}  // namespace tarnwick::windows::x11
