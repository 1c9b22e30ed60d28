/*
 * Reads screen pixels and pointer shapes back from the X server. Each call opens its own
 * connection and closes it before returning, so calls share no state, and failure shows as a null
 * pointer or an empty optional. Both cursor calls end in one helper that copies the pointer image
 * shown at that moment; one of them first moves the pointer into a window carrying the wanted
 * glyph.
 */
#include "x11_shot.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace desktest {

std::shared_ptr<gui::Pixels> grabScreen(gui::Rect r) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  // Only the part on the screen can be read.
  XWindowAttributes root{};
  XGetWindowAttributes(d, DefaultRootWindow(d), &root);
  // XGetImage raises a protocol error when the area leaves the root window. A rectangle from x -10
  // to 50 yields an image of the 50 columns from 0.
  r = r.intersect(gui::Rect::xywh(0, 0, root.width, root.height));
  if (r.empty()) {
    XCloseDisplay(d);
    return nullptr;
  }
  XImage* img = XGetImage(d, DefaultRootWindow(d), r.min.x, r.min.y, unsigned(r.width()), unsigned(r.height()),
                          AllPlanes, ZPixmap);
  std::shared_ptr<gui::Pixels> px;
  if (img) {
    px = gui::Pixels::make(r.size(), gui::PixelFormat::ARGB32);
    for (int y = 0; y < r.height(); ++y)
      for (int x = 0; x < r.width(); ++x) px->row(y)[x] = 0xff000000u | uint32_t(XGetPixel(img, x, y) & 0xffffff);
    XDestroyImage(img);
  }
  XCloseDisplay(d);
  return px;
}

bool CursorShot::operator==(const CursorShot& o) const {
  if (!px || !o.px || px->size() != o.px->size() || hot != o.hot) return false;
  for (int y = 0; y < px->height(); ++y)
    if (std::memcmp(px->row(y), o.px->row(y), size_t(px->width()) * 4) != 0) return false;
  return true;
}

namespace {

std::optional<CursorShot> readCursor(Display* d) {
  int ev = 0, err = 0;
  if (!XFixesQueryExtension(d, &ev, &err)) return std::nullopt;
  XFixesCursorImage* c = XFixesGetCursorImage(d);
  if (!c) return std::nullopt;
  CursorShot s;
  s.px = gui::Pixels::make({int(c->width), int(c->height)}, gui::PixelFormat::ARGB32);
  // XFixes keeps each pixel in an unsigned long, eight bytes on 64-bit Linux, so pixels are
  // narrowed one by one instead of copied as a block.
  for (int y = 0; y < int(c->height); ++y)
    for (int x = 0; x < int(c->width); ++x) s.px->row(y)[x] = uint32_t(c->pixels[y * int(c->width) + x]);
  s.hot = {int(c->xhot), int(c->yhot)};
  XFree(c);
  return s;
}

}  // namespace

std::optional<CursorShot> currentCursor() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  auto s = readCursor(d);
  XCloseDisplay(d);
  return s;
}

std::optional<CursorShot> fontCursor(unsigned glyph, gui::Point at) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  XSetWindowAttributes a{};
  // Keeps a window manager from placing or framing the window, so it stays at the given point.
  a.override_redirect = True;
  Window w = XCreateWindow(d, DefaultRootWindow(d), at.x, at.y, 40, 40, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect, &a);
  Cursor cur = XCreateFontCursor(d, glyph);
  XDefineCursor(d, w, cur);
  XMapRaised(d, w);
  XSync(d, False);
  XWarpPointer(d, None, w, 0, 0, 0, 0, 20, 20);
  XSync(d, False);
  std::optional<CursorShot> s;
  // The server switches the shape as the pointer enters the window.
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s = readCursor(d);
    // Accepts the first good read from the fourth on, after about 80 ms, and gives up after 50
    // reads, about one second.
    if (s && i > 2) break;
  }
  XDestroyWindow(d, w);
  XFreeCursor(d, cur);
  XSync(d, False);
  XCloseDisplay(d);
  return s;
}

}  // namespace desktest
