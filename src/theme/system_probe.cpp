/*
 * Works out whether the desktop prefers dark applications by running up to three commands in turn
 * and parsing what they print. DesktopProbe::probe spreads one deadline over them and returns at
 * the first answer that decides; an answer without a preference only marks the setting as
 * readable, so a later step can still decide. The parsers work on text alone, and the constructor
 * fills in the runner and the bus lookup where the options leave them empty, so probe calls both
 * unchecked.
 */
#include "theme/system_probe.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "base/xdg.hpp"

namespace theme {

namespace {

std::optional<std::string> defaultBusAddress() {
  // An exported but empty variable counts as unset, so the socket lookup below still gets its
  // turn.
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return std::string(a);
  // A desktop session without the variable exported still has its bus
  // here; without either, asking would start a bus of its own.
  if (auto rt = base::userRuntimeDir()) {
    std::string sock = *rt + "/bus";
    struct stat st {};
    if (::stat(sock.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + sock;
  }
  return std::nullopt;
}

bool endsWithDark(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, which a plain char may hold for non-ASCII bytes.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s.size() >= 5 && s.compare(s.size() - 5, 5, "-dark") == 0;
}

}  // namespace

int parsePortalColorScheme(const std::string& out) {
  auto at = out.find("uint32");
  if (at == std::string::npos) return -1;
  // Steps over all six characters of "uint32", otherwise its own digits 32 would be taken for the
  // value.
  at += 6;
  while (at < out.size() && out[at] == ' ') ++at;
  if (at >= out.size() || !std::isdigit(static_cast<unsigned char>(out[at]))) return -1;
  long v = 0;
  // The bound on v stops the loop after at most four significant digits, so a long number cannot
  // overflow: "uint32 4294967295" gives 4294, which no caller's case matches.
  while (at < out.size() && std::isdigit(static_cast<unsigned char>(out[at])) && v < 1000)
    v = v * 10 + (out[at++] - '0');
  return int(v);
}

std::string parseGSettingsString(const std::string& out) {
  std::string s = out;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t b = 0;
  while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  s = s.substr(b);
  // The size test leaves a lone quote alone, since that one character is both the front and the
  // back.
  if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front())
    s = s.substr(1, s.size() - 2);
  return s;
}

DesktopProbe::DesktopProbe() : DesktopProbe(Options{}) {}

DesktopProbe::DesktopProbe(Options o) : o_(std::move(o)) {
  if (!o_.run) o_.run = [](const std::vector<std::string>& a, const base::RunOptions& r) { return base::runProgram(a, r); };
  if (!o_.busAddress) o_.busAddress = defaultBusAddress;
}

ProbeResult DesktopProbe::probe() {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + o_.budget;
  // Runs one program within what is left of the budget; nullopt when it is
  // missing, fails or runs out of time.
  auto ask = [&](std::vector<std::string> argv,
                 std::vector<std::pair<std::string, std::string>> env = {}) -> std::optional<std::string> {
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    base::RunOptions ro;
    // With the default limits, a first step that uses its full 600 ms leaves the next one about
    // 400 ms, not another 600.
    ro.timeout = std::min(left, o_.perStep);
    ro.env = std::move(env);
    auto r = o_.run(argv, ro);
    if (!r || r->exitCode != 0) return std::nullopt;
    return r->out;
  };

  bool readSomething = false;

  if (auto bus = o_.busAddress()) {
    if (auto out = ask({"gdbus", "call", "--session", "--timeout", "1", "--dest", "org.freedesktop.portal.Desktop",
                        "--object-path", "/org/freedesktop/portal/desktop", "--method",
                        "org.freedesktop.portal.Settings.Read", "org.freedesktop.appearance", "color-scheme"},
                       {{"DBUS_SESSION_BUS_ADDRESS", *bus}})) {
      int v = parsePortalColorScheme(*out);
      if (v == 1) return {true, true};
      if (v == 2) return {false, true};
      if (v == 0) readSomething = true;
    }
  }

  if (auto out = ask({"gsettings", "get", "org.gnome.desktop.interface", "color-scheme"})) {
    std::string v = parseGSettingsString(*out);
    if (v == "prefer-dark") return {true, true};
    if (v == "prefer-light") return {false, true};
    if (!v.empty()) readSomething = true;
  }

  if (auto out = ask({"gsettings", "get", "org.gnome.desktop.interface", "gtk-theme"})) {
    std::string v = parseGSettingsString(*out);
    // Last step, so any name decides: "Adwaita-dark" gives dark, "Adwaita" gives light.
    if (!v.empty()) return {endsWithDark(v), true};
  }

  // Reached when nothing decided; ok alone tells a desktop without a preference from one that
  // could not be read.
  return {false, readSomething};
}

}  // namespace theme
