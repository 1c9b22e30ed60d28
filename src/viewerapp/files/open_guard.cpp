#include "viewerapp/files/open_guard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include <fmt/format.h>

#include "base/strings.hpp"

namespace viewerapp {

namespace {

constexpr std::array<std::string_view, 48> kLauncherExt = {
    "desktop", "sh",   "bash", "zsh",   "csh",    "ksh",      "fish",  "command", "run",      "bin",
    "py",      "pyw",  "pl",   "rb",    "php",    "js",       "mjs",   "jar",     "exe",      "msi",
    "bat",     "cmd",  "com",  "scr",   "ps1",    "psm1",     "vbs",   "vbe",     "wsf",      "lnk",
    "appimage", "deb", "rpm",  "apk",   "snap",   "flatpak",  "flatpakref", "pkg", "dmg",     "app",
    "so",      "elf",  "out",  "x86_64", "reg",   "hta",      "cpl",   "action"};

}  // namespace

bool launcherName(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= name.size()) return false;
  const std::string ext = base::toLower(name.substr(dot + 1));
  for (auto e : kLauncherExt)
    if (ext == e) return true;
  return false;
}

bool launcherContent(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return true;
  char head[64] = {};
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  if (n < 0) return true;
  const std::string_view h(head, static_cast<std::size_t>(n));
  return h.starts_with("\x7f" "ELF") || h.starts_with("#!") || h.starts_with("MZ") ||
         h.find("[Desktop Entry]") != std::string_view::npos;
}

std::string notOpenedNote(std::string_view name) {
  return fmt::format("{} was not opened — files that can run programs are only downloaded, never opened from here.",
                     base::displaySafe(name));
}

}  // namespace viewerapp
