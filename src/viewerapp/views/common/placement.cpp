/*
 * Turns a tab's view state and session values into layout choices, header texts and colour roles.
 * Stored dock modes pass through dockValue first, so the functions that switch on them see bar,
 * side or automatic and nothing else. placementOf settles bar or column for the section first and
 * derives its other answers from that. For the header, the text relinkLine builds is an input of
 * statusLineOf and outranks everything else there, and an empty result of accessNoticeText keeps
 * accessNoticeDue false.
 */
#include "viewerapp/views/common/placement.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "uitext/uitext.hpp"
#include "viewerapp/session/access_text.hpp"
#include "viewerapp/views/ui.hpp"

namespace viewerapp {

using uitext::T;

// The fallback to 0 keeps the result a valid index into the five dock modes, whatever tab is
// passed.
int sectionIdx(int tab) { return tab >= 0 && tab <= 4 ? tab : 0; }

int dockValue(int mode) { return mode == dockBar || mode == dockSide ? mode : dockAuto; }

std::string_view dockString(int mode) {
  switch (dockValue(mode)) {
    case dockBar: return "bar";
    case dockSide: return "side";
    default: return "auto";
  }
}

std::string_view dockLabel(int mode) {
  switch (dockValue(mode)) {
    case dockBar: return "Menu · Top";
    case dockSide: return "Menu · Side";
    default: return "Menu · Auto";
  }
}

int nextDock(int mode) {
  switch (dockValue(mode)) {
    // dockValue has already folded unknown modes into automatic, so the raw mode is compared
    // again: real automatic moves on to bar, while a stored 7 first becomes automatic.
    case dockAuto: return mode == dockAuto ? dockBar : dockAuto;
    case dockBar: return dockSide;
    default: return dockAuto;
  }
}

bool barArrangement(int mode, bool portrait) {
  const int m = dockValue(mode);
  return m == dockBar || (m != dockSide && portrait);
}

pageBody bodyOf(bool hasClient, bool pinPending, connState s, bool relinking) {
  // Tested before hasClient, because the client may be gone while the link is retried; otherwise
  // the page would drop back to the connecting body.
  if (relinking) return hasClient && pinPending ? pageBody::pin : pageBody::workspace;
  if (!hasClient) return pageBody::connecting;
  if (pinPending) return pageBody::pin;
  if (s == stConnecting || s == stWaiting) return pageBody::connecting;
  return pageBody::workspace;
}

bool fullyConnected(bool hasClient, bool pinPending, connState s) {
  return hasClient && !pinPending && s == stConnected;
}

placement placementOf(int tab, const std::array<int, 5>& docks, bool portrait, bool railFolded, bool shelfSet) {
  placement p;
  const int sec = sectionIdx(tab);
  p.bar = barArrangement(docks[static_cast<std::size_t>(sec)], portrait);
  p.controlsVertical = !p.bar && !railFolded;
  // These tests use the raw tab, not sec: a tab of 9 borrows section 0's dock mode but gets no
  // section, shelf or bar controls.
  const bool sectionInColumn = p.controlsVertical && (tab == secTunnel || tab == secChat || tab == secDrive);
  const bool shelfInColumn = p.controlsVertical && tab == secFiles && shelfSet;
  // The order matters: the bar arrangement wins even when the rail is folded, and a folded rail
  // hides both section and shelf.
  if (p.bar)
    p.column = leftColumn::none;
  else if (railFolded)
    p.column = leftColumn::rail;
  else if (sectionInColumn)
    p.column = leftColumn::controlsSection;
  else if (shelfInColumn)
    p.column = leftColumn::controlsShelf;
  else
    p.column = leftColumn::controls;
  // A section drawn in the column leaves the stage free for the remote screen; the Files shelf
  // does not, so its body widget stays on the stage.
  p.stageScreen = !p.bar && sectionInColumn;
  // The controls' bar form stands over the picture only on the Screen
  // section itself (a tab outside the five shows the body widget alone).
  p.stageBarControls = tab == secScreen && barArrangement(docks[0], portrait);
  return p;
}

placement placementOf(const ui& u) {
  return placementOf(u.tab, u.menuDocks, u.portrait, u.railFolded, static_cast<bool>(u.sideShelf));
}

namespace {

// At a scale of 1.5 the limit is 720 px: 720 gives 240 dp as 360 px, 719 gives 184 dp as 276 px.
// The small tolerance absorbs float error: 1.1f is slightly above 1.1, so 528 px would otherwise
// miss its own 480 dp limit.
int columnWidth(int availPx, float pxPerDp, int wide, int narrow) {
  // Compared in dp, so that exactly 480 dp takes the wide column whatever
  // the scale rounds to.
  const bool roomy = static_cast<double>(availPx) >= 480.0 * pxPerDp - 1e-3;
  return static_cast<int>(std::lround(static_cast<double>(roomy ? wide : narrow) * pxPerDp));
}

}  // namespace

int dockWidth(int availPx, float pxPerDp) { return columnWidth(availPx, pxPerDp, 240, 184); }
int sectionDockWidth(int availPx, float pxPerDp) { return columnWidth(availPx, pxPerDp, 340, 260); }

std::string headerTitle(std::string_view nick, std::string_view remoteName) {
  if (!nick.empty()) return std::string(nick);
  if (!remoteName.empty()) return std::string(remoteName);
  return "Remote session";
}

dotTone dotToneOf(connState s, bool relinking) {
  // Retrying outranks the state, so an error state met between attempts shows as a warning, not as
  // danger.
  if (relinking) return dotTone::warn;
  if (s == stConnected) return dotTone::ok;
  if (s == stDeclined || s == stError) return dotTone::danger;
  return dotTone::muted;
}

namespace {

// Folds ASCII letters only; bytes of other characters must match exactly, so "É" and "é" differ.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lo = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); };
    if (lo(static_cast<unsigned char>(a[i])) != lo(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

statusLineParts statusLineOf(const statusInputs& in) {
  statusLineParts out;
  if (!in.relinkLine.empty()) {
    out.before = in.relinkLine;
    out.tone = pathTone::warn;
    return out;
  }
  if (!in.hasClient) {
    out.before = in.errText.empty() ? std::string(T(String(in.state))) : in.errText;
    out.tone = pathTone::muted;
    return out;
  }
  std::string line = in.platform;
  // The title already shows the nickname, so the remote name is added only if it says something
  // else: nickname "Desk" with name "PC7" starts the line "PC7 · ", nickname "pc7" does not.
  if (!in.nick.empty() && !in.remoteName.empty() && !equalFold(in.nick, in.remoteName))
    line = in.remoteName + " · " + in.platform;
  if (!in.version.empty()) line += " · v" + in.version;
  // Splits the line at the marker: what was built so far goes before it, and the emptied line
  // collects the rest, starting with its own separator.
  if (!in.fingerprint.empty()) {
    out.before = line + " · ";
    out.marker = std::string(T("encrypted"));
    line.clear();
  }
  line += " · " + in.transport;
  out.tone = in.transportTone;
  // Runs after the transport tone is set, so that a version difference overrides it. An unknown
  // host version is not treated as different.
  if (!in.version.empty() && in.version != in.ownVersion) {
    line += T(" · UPDATE");
    out.tone = pathTone::warn;
    out.versionDiffers = true;
  }
  if (out.marker.empty())
    out.before = std::move(line);
  else
    out.after = std::move(line);
  return out;
}

// A wait of 2.1 s reads as 3, and a wait already at or below zero reads as 1.
std::string relinkLine(const linkLoss& l, std::optional<base::Duration> in) {
  std::string line = lookedUp(l.why);
  if (!line.empty()) line += ' ';
  if (in) {
    // Whole seconds, rounded up: "in 0 s" would say nothing.
    const auto secs = std::max<std::int64_t>(1, (std::chrono::ceil<std::chrono::seconds>(*in)).count());
    line += uitext::FillCounts(T("Attempt %d of %d in %d s."), {l.attempt, l.attempts, secs});
  } else {
    line += uitext::FillCounts(T("Attempt %d of %d…"), {l.attempt, l.attempts});
  }
  return line;
}

std::vector<std::string> versionNoticeLines(std::string_view own, std::string_view remote) {
  // The format is filled by hand, so a translation can never steer it.
  std::string first(T("Here: v%s   ·   there: v%s."));
  // Each pass fills the first placeholder left, own version before remote; a translation with
  // fewer placeholders ends the loop early.
  for (std::string_view v : {own, remote}) {
    const auto at = first.find("%s");
    if (at == std::string::npos) break;
    first.replace(at, 2, v);
  }
  return {first,
          "A mismatched pair can look like a network fault: the picture stutters or",
          "a feature answers oddly, and nothing says why.",
          "",
          "Updating fetches the latest signed build on the remote machine and",
          "restarts it. This session drops and reconnects on its own."};
}

std::string accessNoticeText(const std::vector<std::string>& caps, std::string_view folder, std::string_view line,
                             std::string_view untilShown) {
  std::string text = accessSentence(caps, folder);
  if (text.empty()) text = std::string(line);
  // Returns before the end text is added, so an end time alone makes no notice; it also guarantees
  // that back() below has a character to read.
  if (text.empty()) return text;
  if (!untilShown.empty()) {
    if (text.back() == '.') text.pop_back();
    text += "  ·  ";
    text += untilShown;
  }
  return text;
}

bool accessNoticeDue(connState s, std::string_view text, std::optional<base::TimePoint> since,
                     std::optional<base::TimePoint> toasted) {
  if (s != stConnected || text.empty() || !since) return false;
  // Strictly later, so a grant already shown stays quiet on later frames while a newer one is
  // announced.
  return !toasted || *since > *toasted;
}

std::string accessChipText(std::string_view summaryShown, std::string_view untilShown) {
  if (!summaryShown.empty() && !untilShown.empty())
    return std::string(summaryShown) + " · " + std::string(untilShown);
  return std::string(summaryShown.empty() ? untilShown : summaryShown);
}

std::string lookedUp(std::string_view s) { return std::string(T(s)); }

std::string chatBadgeText(int unread) {
  if (unread <= 0) return {};
  if (unread >= 10) return "9+";
  return std::to_string(unread);
}

std::string statsLine(int w, int h, std::string_view codec, std::int64_t fps, std::int64_t kbps) {
  if (w <= 0 || h <= 0) return {};
  std::string out = std::to_string(w) + "×" + std::to_string(h);
  if (!codec.empty()) out += " · " + std::string(codec);
  if (fps > 0) out += " · " + std::to_string(fps) + std::string(T(" fps"));
  if (kbps >= 1000) {
    // Rounds to tenths in integers, so a carry reaches the whole part: 1250 gives 13 and "1.3",
    // 1960 gives 20 and "2.0". 999 still shows as kbit/s.
    const std::int64_t tenths = (kbps + 50) / 100;
    out += " · " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + std::string(T(" Mbit/s"));
  } else if (kbps > 0) {
    out += " · " + std::to_string(kbps) + std::string(T(" kbit/s"));
  }
  return out;
}

}  // namespace viewerapp
