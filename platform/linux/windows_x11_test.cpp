#include <unistd.h>

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "platform/linux/windows_x11_internal.hpp"
#include "platform/windows.hpp"

// Last: Xlib defines macros such as None and Bool.
#include <X11/Xlib.h>

namespace tarnwick::windows::x11 {
namespace {

TEST(ClientPid, FindsTheConnectionThatOwnsTheWindow) {
  // Resource ids of an X server: the client's index in the high bits, the
  // mask covering the low ones.
  const XClient clients[] = {
      {0x00000000, 0x001fffff, kUnknownPid},  // the server itself
      {0x00200000, 0x001fffff, 1200},
      {0x00400000, 0x001fffff, 3400},
      {0x00600000, 0x001fffff, kUnknownPid},  // a remote client: no process id
  };
  struct Case {
    unsigned long window;
    long want;
  };
  const Case cases[] = {
      {0x00200001, 1200}, {0x003fffff, 1200}, {0x00400abc, 3400}, {0x00600010, kUnknownPid},
      {0x00000123, kUnknownPid},  // the root window
      {0x00800001, kUnknownPid},  // a client that has gone
  };
  for (const auto& c : cases) EXPECT_EQ(clientPid(c.window, clients), c.want) << std::hex << c.window;
  EXPECT_EQ(clientPid(0x00200001, {}), kUnknownPid);
}

TEST(WindowWatch, NoProcessHasAWindowWithoutADisplay) {
  EXPECT_FALSE(hasVisibleWindow(0));
  EXPECT_FALSE(hasVisibleWindow(-5));
}

TEST(WindowWatch, ErrorsOnItsConnectionDoNotEndTheProcess) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  silenceErrors(d);
  // A window id that exists nowhere: every request about it gets BadWindow,
  // which the default handler would answer by exiting.
  const Window gone = 0x7ffff00;
  XWindowAttributes attr{};
  EXPECT_EQ(XGetWindowAttributes(d, gone, &attr), 0);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  EXPECT_EQ(XQueryTree(d, gone, &root, &parent, &children, &n), 0);
  XMapWindow(d, gone);  // an error that arrives on its own, not as a reply
  XSync(d, False);
  XCloseDisplay(d);
  // The check's own process has no windows.
  EXPECT_FALSE(hasVisibleWindow(static_cast<long>(::getpid())));
}

}  // namespace
}  // namespace tarnwick::windows::x11
