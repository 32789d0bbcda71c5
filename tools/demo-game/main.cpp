// The demo's stand-in for the game client: one plain Xlib window titled like
// the game, so the launcher's window watch has something real to find. It
// draws a card that says what it is and ends when its window is closed or
// Escape is pressed.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Size of the window and of the area draw() fills; every line of text is centred against kWidth.
constexpr int kWidth = 640;
constexpr int kHeight = 360;

// Looks the colour name up in the default colormap and allocates it; when parsing or allocation
// fails it returns white, so a fill on such a display comes out white.
unsigned long color(Display* d, const char* name) {
  XColor c{};
  Colormap map = DefaultColormap(d, DefaultScreen(d));
  if (XParseColor(d, map, name, &c) && XAllocColor(d, map, &c)) return c.pixel;
  return WhitePixel(d, DefaultScreen(d));
}

// Repaints the whole card on each call: a dark fill over the window, a red band 56 pixels high
// across the top, then four white lines of text. Colours are looked up again on every repaint.
void draw(Display* d, Window w, GC gc, XFontStruct* font) {
  XSetForeground(d, gc, color(d, "#0c0c0f"));
  XFillRectangle(d, w, gc, 0, 0, kWidth, kHeight);
  XSetForeground(d, gc, color(d, "#e3122a"));
  XFillRectangle(d, w, gc, 0, 0, kWidth, 56);
  const char* lines[] = {"VELLARI TARNWICK", "Demo game client", "This window stands in for the game.",
                         "Close it or press Escape to end it."};
  XSetForeground(d, gc, WhitePixel(d, DefaultScreen(d)));
  int y = 36;
  for (const char* text : lines) {
    const int len = static_cast<int>(std::strlen(text));
    // Without a loaded font the width is estimated at 6 pixels a character; it is only used to
    // centre the line.
    const int width = font ? XTextWidth(font, text, len) : len * 6;
    XDrawString(d, w, gc, (kWidth - width) / 2, y, text, len);
    // The first line sits in the red band; the rest go below it. Trace: y is 36, then 136, 176 and
    // 216.
    y += (y == 36) ? 100 : 40;
  }
}

}  // namespace

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "demo game: no display\n");
    return 1;
  }
  const int screen = DefaultScreen(d);
  Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 80, 80, kWidth, kHeight, 0, BlackPixel(d, screen),
                                 BlackPixel(d, screen));
  // The title is set both as the legacy WM_NAME and, below, as the UTF-8 _NET_WM_NAME, so whatever
  // reads either property finds the same text.
  XStoreName(d, w, "Vellari Tarnwick");
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const std::string title = "Vellari Tarnwick";
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  // Xlib takes format-32 property data as an array of long, which is why the pid is widened to
  // long rather than passed as pid_t.
  long pid = static_cast<long>(getpid());
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XClassHint hint{const_cast<char*>("tarnwick"), const_cast<char*>("Tarnwick")};
  XSetClassHint(d, w, &hint);
  // With WM_DELETE_WINDOW registered, a close request arrives as a ClientMessage that the loop
  // below handles, instead of the connection being cut.
  Atom wmDelete = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, w, &wmDelete, 1);
  // StructureNotifyMask brings DestroyNotify, so the loop also ends when another client destroys
  // the window.
  XSelectInput(d, w, ExposureMask | KeyPressMask | StructureNotifyMask);

  XFontStruct* font = XLoadQueryFont(d, "fixed");
  GC gc = XCreateGC(d, w, 0, nullptr);
  if (font) XSetFont(d, gc, font->fid);
  XMapWindow(d, w);

  for (bool running = true; running;) {
    XEvent e;
    XNextEvent(d, &e);
    switch (e.type) {
      case Expose:
        // Only the last Expose of a series (count 0) redraws, because draw() repaints everything
        // at once.
        if (e.xexpose.count == 0) draw(d, w, gc, font);
        break;
      case KeyPress:
        if (XLookupKeysym(&e.xkey, 0) == XK_Escape) running = false;
        break;
      case ClientMessage:
        // message_type is not checked: any client message whose first long equals the
        // WM_DELETE_WINDOW atom ends the loop.
        if (static_cast<Atom>(e.xclient.data.l[0]) == wmDelete) running = false;
        break;
      case DestroyNotify:
        running = false;
        break;
      default:
        break;
    }
  }
  if (font) XFreeFont(d, font);
  XFreeGC(d, gc);
  XCloseDisplay(d);
  return 0;
}
