#include "viewerapp/files/filetypes.hpp"

#include <gio/gio.h>
#include <magic.h>
#include <unistd.h>

#include <mutex>

namespace viewerapp {

namespace {

// As much of the start of a file as GIO's own look at a file's content reads.
constexpr std::size_t kSniffBytes = 4096;

// The kinds that run something when opened. Each is matched with every type
// that descends from it or is another name for it in shared-mime-info; the
// names libmagic gives the same kinds are listed beside them.
constexpr std::string_view kRunnableRoots[] = {
    // Programs.
    "application/x-executable", "application/x-pie-executable", "application/x-sharedlib",
    "application/x-mach-binary", "application/x-ms-dos-executable", "application/x-dosexec",
    "application/x-msdownload", "application/vnd.microsoft.portable-executable", "application/x-ms-ne-executable",
    // Scripts.
    "application/x-shellscript", "text/x-shellscript", "application/x-csh", "application/x-perl", "application/x-ruby",
    "text/x-ruby", "text/x-python", "text/x-python3", "application/x-python-bytecode", "application/x-php",
    "text/x-php", "application/javascript", "application/ecmascript", "application/x-awk", "text/x-awk",
    "text/x-lua", "text/tcl", "text/x-msdos-batch", "application/x-bat", "text/vbscript", "text/x-ms-regedit",
    "application/x-powershell",
    // Launchers.
    "application/x-desktop", "application/x-ms-shortcut", "application/x-java-jnlp-file",
    // Packages and archives that run or install.
    "application/x-java-archive", "application/x-java", "application/x-msi", "application/vnd.appimage",
    "application/x-iso9660-appimage", "application/vnd.flatpak", "application/vnd.flatpak.ref",
    "application/vnd.flatpak.repo", "application/vnd.debian.binary-package", "application/x-rpm",
    "application/vnd.snap", "application/x-xar", "application/x-apple-diskimage"};

// libmagic names a script after its interpreter: "text/x-script.python".
constexpr std::string_view kMagicScriptPrefix = "text/x-script.";

// Neither library may be used from two threads at once (a libmagic handle
// is not shared safely); looking up a type is rare and quick.
std::mutex dbMu;
magic_t mimeCookie = nullptr;  // under dbMu
magic_t textCookie = nullptr;  // under dbMu

// A libmagic handle with its database loaded, or null with the reason.
// Compressed contents are not unpacked: that could start helper programs.
magic_t openMagic(int flags, std::string& err) {
#ifdef MAGIC_NO_COMPRESS_FORK
  flags |= MAGIC_NO_COMPRESS_FORK;
#endif
  magic_t m = ::magic_open(flags | MAGIC_NO_CHECK_COMPRESS | MAGIC_ERROR);
  if (!m) {
    err = "libmagic could not start";
    return nullptr;
  }
  if (::magic_load(m, nullptr) != 0) {
    const char* e = ::magic_error(m);
    err = std::string("libmagic has no database: ") + (e ? e : "unknown error");
    ::magic_close(m);
    return nullptr;
  }
  return m;
}

// libmagic's answer for fd from its start, or empty with err set.
std::string askMagic(magic_t m, int fd, std::string& err) {
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    err = "the file cannot be read from its start";
    return {};
  }
  const char* r = ::magic_descriptor(m, fd);
  if (!r) {
    const char* e = ::magic_error(m);
    err = std::string("libmagic: ") + (e ? e : "no answer");
    return {};
  }
  return r;
}

std::string gioGuess(const char* name, const guchar* data, gsize size) {
  gboolean uncertain = FALSE;
  gchar* t = ::g_content_type_guess(name, data, size, &uncertain);
  std::string out = t ? t : "";
  ::g_free(t);
  return out;
}

}  // namespace

fileTypes lookUpFileTypes(std::string_view nameIn, int fd) {
  fileTypes out;
  std::string head(kSniffBytes, '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, off_t(got));
    if (n < 0) {
      out.err = "the file cannot be read";
      return out;
    }
    if (n == 0) break;
    got += std::size_t(n);
  }
  head.resize(got);
  const std::string name(nameIn);
  const auto* data = reinterpret_cast<const guchar*>(head.data());

  std::lock_guard lk(dbMu);
  out.byName = gioGuess(name.c_str(), nullptr, 0);
  out.byContent = gioGuess(nullptr, data, head.size());
  out.byBoth = gioGuess(name.c_str(), data, head.size());
  if (!mimeCookie) mimeCookie = openMagic(MAGIC_MIME_TYPE, out.err);
  if (!textCookie && out.err.empty()) textCookie = openMagic(MAGIC_NONE, out.err);
  if (!out.err.empty()) return out;
  out.magicType = askMagic(mimeCookie, fd, out.err);
  if (out.err.empty()) out.magicText = askMagic(textCookie, fd, out.err);
  return out;
}

bool runnableType(std::string_view mimeIn) {
  if (mimeIn.empty()) return false;
  if (mimeIn.starts_with(kMagicScriptPrefix)) return true;
  const std::string mime(mimeIn);
  std::lock_guard lk(dbMu);
  for (auto root : kRunnableRoots)
    if (::g_content_type_is_a(mime.c_str(), std::string(root).c_str())) return true;
  return false;
}

bool unknownType(std::string_view mime) {
  return mime.empty() || mime == "application/octet-stream";
}

}  // namespace viewerapp
