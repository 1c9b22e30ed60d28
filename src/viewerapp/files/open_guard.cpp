#include "viewerapp/files/open_guard.hpp"
#include "viewerapp/files/shown_name.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/scope.hpp"
#include "base/strings.hpp"
#include "dbg/quiet.hpp"
#include "transfer/localpath.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/files/filetypes.hpp"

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

std::optional<std::string> refuseToOpen(const std::string& path) {
  const std::string name = transfer::baseName(path);
  // A link is not followed: what is judged is what the download wrote.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    dbg::Quiet("files: an opened copy cannot be read: {}", base::errnoError("open", errno).message());
    return unknownTypeNote(name);
  }
  auto closeFd = base::defer([fd] { ::close(fd); });
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return unknownTypeNote(name);
  if ((st.st_mode & 0111) != 0) return notOpenedNote(name);
  const fileTypes t = lookUpFileTypes(name, fd);
  if (!t.err.empty()) {
    dbg::Quiet("files: the type of an opened copy cannot be told: {}", t.err);
    return unknownTypeNote(name);
  }
  // A script for an interpreter the type lists do not name still reads as
  // "executable" to libmagic, from its "#!" line.
  if (runnableType(t.byName) || runnableType(t.byContent) || runnableType(t.byBoth) || runnableType(t.magicType) ||
      t.magicText.find("executable") != std::string::npos) {
    dbg::Quiet("files: an opened copy was not opened: {} / {} / {} / {}", t.byName, t.byContent, t.byBoth,
               t.magicType);
    return notOpenedNote(name);
  }
  if (unknownType(t.byBoth) || unknownType(t.magicType)) return unknownTypeNote(name);
  return std::nullopt;
}

std::string notOpenedNote(std::string_view name) {
  return uitext::FillTexts(
      uitext::T("%s was not opened \u2014 files that can run programs are only downloaded, never opened from here."),
      {shownName(name)});
}

std::string unknownTypeNote(std::string_view name) {
  return uitext::FillTexts(uitext::T("%s was not opened \u2014 its file type could not be told, so it is only downloaded."),
                           {shownName(name)});
}

}  // namespace viewerapp
