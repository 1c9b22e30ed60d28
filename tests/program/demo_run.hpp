#pragma once
// What the tests of the whole program against the demo host share: a home
// folder of the test's own, both programs started in a network namespace of
// their own, and finding the host's test picture and what the views drew
// on a screenshot of the window by their colours.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "gui/color.hpp"
#include "testkit/media/png_encode.hpp"
#include "tests/program/window_grab.hpp"

namespace demotest {

using namespace std::chrono_literals;
using programtest::capture;
using programtest::grabWindow;
using programtest::slurp;
using programtest::waitFor;

class DemoRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/program-demo-XXXXXX";
    home = ::mkdtemp(t);
    std::filesystem::create_directories(home / "config");
    std::filesystem::create_directories(home / "cache");
    std::filesystem::create_directories(home / "files");
    std::ofstream(home / "files" / "hello.txt") << "hello\n";
  }
  void TearDown() override {
    programtest::stopRun(pid);
    std::filesystem::remove_all(home);
  }

  // Both programs in one fresh network namespace, in a process group of
  // their own.
  void start(const std::string& demoArgs = "") {
    pid = programtest::startInNamespace(home, DEMO_HOST,
                                        fmt::format("-port 9150 -folder {}/files -size 640x360 {}", home.string(), demoArgs),
                                        VIEWER, "-connect -host 127.0.0.1");
  }

  std::filesystem::path home;
  pid_t pid = -1;
};

// A box of pixels in window coordinates.
struct box {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  bool empty() const { return x1 < x0; }
  int cx() const { return (x0 + x1) / 2; }
  int cy() const { return (y0 + y1) / 2; }
};

inline bool nearPx(const openh264::RGBAImage& img, int x, int y, gui::Color c, int tol) {
  const std::uint8_t* p = img.row(y) + std::size_t(x) * 4;
  return std::abs(p[0] - c.r) + std::abs(p[1] - c.g) + std::abs(p[2] - c.b) <= tol;
}

// The connected areas of a colour left of xMax, each at least minPx pixels.
inline std::vector<box> blobsOf(const openh264::RGBAImage& img, gui::Color c, int tol, int xMax, int minPx) {
  const int W = std::min(img.width, xMax), H = img.height;
  std::vector<std::uint8_t> seen(std::size_t(W) * H, 0);
  std::vector<box> out;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (seen[std::size_t(y) * W + x] || !nearPx(img, x, y, c, tol)) continue;
      box b{x, y, x, y};
      int n = 0;
      std::vector<std::pair<int, int>> stack{{x, y}};
      seen[std::size_t(y) * W + x] = 1;
      while (!stack.empty()) {
        auto [px, py] = stack.back();
        stack.pop_back();
        ++n;
        b.x0 = std::min(b.x0, px), b.x1 = std::max(b.x1, px), b.y0 = std::min(b.y0, py), b.y1 = std::max(b.y1, py);
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          const int qx = px + dx, qy = py + dy;
          if (qx < 0 || qy < 0 || qx >= W || qy >= H || seen[std::size_t(qy) * W + qx]) continue;
          if (!nearPx(img, qx, qy, c, tol)) continue;
          seen[std::size_t(qy) * W + qx] = 1;
          stack.push_back({qx, qy});
        }
      }
      if (n >= minPx) out.push_back(b);
    }
  return out;
}

inline void keep(const openh264::RGBAImage& shot, const std::string& name) {
  if (shot.empty()) return;
  const char* build = std::getenv("VYR_BUILD_DIR");
  std::filesystem::path out = std::filesystem::path(build ? build : ".") / name;
  if (auto png = testkit::media::encodePNG(shot))
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
}

// The host's test picture: its colour bars, each over a good part of the window.
inline bool colourBars(const openh264::RGBAImage& img) {
  for (auto [r, g, b] : {std::array<int, 3>{235, 235, 16}, {16, 235, 235}, {235, 16, 235}})
    if (programtest::countNear(img, r, g, b, 40) < img.width * img.height / 200) return false;
  return true;
}

}  // namespace demotest
