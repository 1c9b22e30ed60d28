// Texts other programs hand the viewer: what the desktop's settings
// programs print when asked for the colour scheme (the settings portal over
// the session bus, GNOME's colour scheme and GTK theme), and the version a
// host or the update server reports, compared with others. The first byte
// picks the reader; the rest is cut into records.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/records.hpp"
#include "selfupdate/version.hpp"
#include "theme/system_probe.hpp"

namespace {

// The desktop probe over the three programs' answers: each record is one
// program's exit status (first byte) and output; a missing record is a
// program that is not there.
void probe(const std::vector<base::Bytes>& recs, bool bus) {
  std::size_t next = 0;
  theme::DesktopProbe::Options o;
  o.run = [&](const std::vector<std::string>&, const base::RunOptions&) -> base::Result<base::RunResult> {
    if (next >= recs.size() || recs[next].empty()) {
      next++;
      return base::fail(base::Code::NotFound, "no such program");
    }
    const auto& r = recs[next++];
    base::RunResult res;
    res.exitCode = r[0] & 3;
    res.out = std::string(base::asString(base::ByteView(r).subspan(1)));
    return res;
  };
  o.busAddress = [bus]() -> std::optional<std::string> {
    if (!bus) return std::nullopt;
    return "unix:path=/nonexistent/bus";
  };
  const auto got = theme::DesktopProbe(o).probe();
  if (got.dark && !got.ok) __builtin_trap();
  for (const auto& r : recs) {
    const std::string out(base::asString(r));
    const int v = theme::parsePortalColorScheme(out);
    if (v < -1 || v > 9999) __builtin_trap();
    const std::string s = theme::parseGSettingsString(out);
    if (s.size() > out.size()) __builtin_trap();
  }
}

// The order of versions: never a version older than itself, never both
// ways, and transitive. Each pair is compared once; the triples are checked
// on those answers.
void versions(const std::vector<base::Bytes>& recs) {
  std::vector<std::string> v;
  for (const auto& r : recs) v.emplace_back(base::asString(r));
  v.emplace_back(selfupdate::kCurrentVersion);
  const std::size_t n = v.size();
  std::vector<char> less(n * n);
  for (std::size_t a = 0; a < n; a++)
    for (std::size_t b = 0; b < n; b++) less[a * n + b] = selfupdate::VersionLess(v[a], v[b]);
  for (std::size_t a = 0; a < n; a++) {
    if (less[a * n + a]) __builtin_trap();
    for (std::size_t b = 0; b < n; b++) {
      if (!less[a * n + b]) continue;
      if (less[b * n + a]) __builtin_trap();
      for (std::size_t c = 0; c < n; c++)
        if (less[b * n + c] && !less[a * n + c]) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  auto recs = fuzz::records(data + 1, size - 1, 8);
  if (data[0] & 1)
    versions(recs);
  else
    probe(recs, data[0] & 2);
  return 0;
}
