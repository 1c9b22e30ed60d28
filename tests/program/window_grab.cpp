#include "tests/program/window_grab.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

// Last: Xlib defines names (Status) that other headers use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace programtest {

openh264::RGBAImage grabWindow(unsigned long id) {
  openh264::RGBAImage out;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return out;
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, Window(id), &a) && a.width > 0 && a.height > 0) {
    if (XImage* img = XGetImage(d, Window(id), 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap)) {
      (void)out.resize(a.width, a.height);
      for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
          unsigned long px = XGetPixel(img, x, y);
          std::uint8_t* p = out.row(y) + std::size_t(x) * 4;
          p[0] = std::uint8_t(px >> 16);
          p[1] = std::uint8_t(px >> 8);
          p[2] = std::uint8_t(px);
          p[3] = 255;
        }
      XDestroyImage(img);
    }
  }
  XCloseDisplay(d);
  return out;
}

int countNear(const openh264::RGBAImage& img, int r, int g, int b, int tolerance) {
  int n = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const std::uint8_t* p = img.row(y) + std::size_t(x) * 4;
      if (std::abs(p[0] - r) + std::abs(p[1] - g) + std::abs(p[2] - b) <= tolerance) ++n;
    }
  return n;
}

bool waitFor(const std::function<bool()>& cond, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return cond();
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string capture(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, f)) out += buf;
  pclose(f);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace programtest
