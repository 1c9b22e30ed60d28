// The texts the primary window drew, for tests that look at the whole
// program from outside: with QEV_TEXTLOG naming a file, each frame whose
// texts differ from the last one written replaces that file with them, one
// run a line after its colour and where it starts in the window, in px
// ("#rrggbb x y text"). A reader reads the words a user sees instead of
// counting pixels; the file is replaced whole (written beside it, then
// renamed), so it never finds half of it.
#include "desk/text_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "gui/inspect.hpp"

namespace viewerapp {

void logDrawnTexts(const gui::Ops& ops) {
  static const char* path = std::getenv("QEV_TEXTLOG");
  if (!path || !*path) return;
  std::string all;
  for (const auto& d : gui::inspect(ops)) {
    if (d.kind != gui::DrawKind::Text || d.text.empty()) continue;
    std::string line = d.text;
    for (char& c : line)
      if (c == '\n' || c == '\r') c = ' ';
    all += fmt::format("#{:02x}{:02x}{:02x} {} {} {}\n", d.color.r, d.color.g, d.color.b, int(d.bounds.min.x),
                       int(d.bounds.min.y), line);
  }
  // Only the primary window's loop calls this: one thread.
  static std::string last;
  if (all == last) return;
  const std::string tmp = std::string(path) + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < all.size()) {
    const ssize_t n = ::write(fd, all.data() + done, all.size() - done);
    if (n <= 0) break;
    done += std::size_t(n);
  }
  ::close(fd);
  if (done == all.size() && std::rename(tmp.c_str(), path) == 0) last = std::move(all);
}

}  // namespace viewerapp
