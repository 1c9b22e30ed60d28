#pragma once
// What the whole-program tests share: a top-level window of the X display
// read back as RGBA, waiting for a condition, and reading a file or a
// command's output.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "openh264/image.hpp"

namespace programtest {

// The window's content; empty when it cannot be read.
openh264::RGBAImage grabWindow(unsigned long id);

// The pixels of img within `tolerance` (sum of the channel differences) of
// the colour.
int countNear(const openh264::RGBAImage& img, int r, int g, int b, int tolerance);

// Whether cond holds within limit, asked every 100 ms.
bool waitFor(const std::function<bool()>& cond, std::chrono::seconds limit);

// The whole file; empty when it cannot be read.
std::string slurp(const std::filesystem::path& p);

// What the shell command prints, without its trailing line breaks and spaces.
std::string capture(const std::string& cmd);

}  // namespace programtest
