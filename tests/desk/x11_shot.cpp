#include "x11_shot.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace desktest {

std::shared_ptr<gui::Pixels> grabScreen(gui::Rect r) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  // Only the part on the screen can be read.
  XWindowAttributes root{};
  XGetWindowAttributes(d, DefaultRootWindow(d), &root);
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

}  // namespace desktest
