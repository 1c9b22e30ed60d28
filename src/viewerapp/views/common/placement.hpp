#pragma once
// The rules of the session page, as pure functions of the view state and
// the frame's values: which arrangement a section's menu takes (a bar over
// the stage or a column at its left), how wide that column is, which body
// the page shows, and the texts and colour roles of the session header
// (title, status line, status dot, access notice and chip). The page
// (page/page.cpp) and the header (page/header.cpp) draw what these decide;
// the session controls and the chat consult them too, which is why they sit
// here rather than with the page. Nothing here draws, locks or keeps state.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "viewerapp/session/model.hpp"

namespace viewerapp {

struct ui;

// ---- Sections and dock modes.

// The section a per-section value is looked up for: tab in 0..4, else 0.
int sectionIdx(int tab);
// A stored dock value outside 0..2 counts as automatic.
int dockValue(int mode);
// "auto", "bar", "side" (the stored form); any other value "auto".
std::string_view dockString(int mode);
// "Menu · Auto", "Menu · Top", "Menu · Side" (the toggle's English label).
std::string_view dockLabel(int mode);
// The toggle's cycle: auto, bar, side, auto; any other value gives auto.
int nextDock(int mode);
// The bar arrangement: the mode is bar, or it is not side while the window
// is portrait. Every other case is the side arrangement.
bool barArrangement(int mode, bool portrait);

// ---- The page's pieces.

// What stands in the body under the header.
enum class pageBody { connecting, pin, workspace };
// No client, or a client without a PIN asked in state 1 or 2: the connect
// form or the connecting card; a client with a PIN asked: the PIN card;
// every other client (also states 4 to 6): the workspace. While a live
// session's dropped link is being brought back (relinking), the workspace
// it showed stays, client or not, unless a PIN is asked.
pageBody bodyOf(bool hasClient, bool pinPending, connState s, bool relinking = false);
// A client, no PIN asked and the state "connected": the header's chips show.
bool fullyConnected(bool hasClient, bool pinPending, connState s);

// What the left column of the side arrangement holds.
enum class leftColumn {
  none,            // the bar arrangement: no column
  rail,            // the folded rail, 58 dp
  controls,        // the session controls alone, dockWidth
  controlsShelf,   // the controls over the transfer shelf, sectionDockWidth
  controlsSection  // the controls over the section's view, sectionDockWidth
};
struct placement {
  bool bar = false;               // the bar arrangement
  bool controlsVertical = false;  // side arrangement with the rail open
  leftColumn column = leftColumn::none;
  bool stageScreen = false;        // the stage shows the remote screen instead of the body widget
  bool stageBarControls = false;   // the stage shows the controls' bar form above its content
};
// The placement of one frame from the tab's section, its sections' dock
// modes, the window's shape, the rail and whether a shelf widget is set.
placement placementOf(int tab, const std::array<int, 5>& docks, bool portrait, bool railFolded, bool shelfSet);
placement placementOf(const ui& u);

// Widths of the left column, in px, from the width W (px) available to the
// workspace row: 240 dp (controls) or 340 dp (with a section or the shelf)
// when W is at least 480 dp, else 184 dp or 260 dp; the folded rail 58 dp.
int dockWidth(int availPx, float pxPerDp);
int sectionDockWidth(int availPx, float pxPerDp);
inline constexpr int kRailWidthDp = 58;

// ---- The session header's texts.

// The first non-empty of the nickname, the remote name and "Remote session".
std::string headerTitle(std::string_view nick, std::string_view remoteName);

// The colour role of the status dot: ok when connected, warn while a
// dropped session is being brought back, danger when declined or in error,
// muted otherwise.
enum class dotTone { ok, warn, danger, muted };
dotTone dotToneOf(connState s, bool relinking = false);

// The status line under the title, in three pieces so that the end-to-end
// marker can take a colour of its own: before + marker + after is the line.
struct statusLineParts {
  std::string before, marker, after;
  pathTone tone = pathTone::muted;  // of the whole line; the marker may differ
  bool versionDiffers = false;      // the version notice applies: the block is a button for it
  std::string text() const { return before + marker + after; }
};
struct statusInputs {
  bool hasClient = false;
  connState state = stNotConnected;
  std::string errText;
  std::string nick, remoteName, platform, version, fingerprint;
  std::string transport;  // transportLabel of the session
  pathTone transportTone = pathTone::muted;
  std::string ownVersion;  // this viewer's version
  std::string relinkLine;  // while a dropped session is brought back (relinkLine), else empty
};
// Texts pass through the translation lookup where the header's are looked
// up ("encrypted", " · UPDATE", the state texts); the host's texts are
// taken as they are (the caller makes them safe to draw).
statusLineParts statusLineOf(const statusInputs& in);

// What the header says while a dropped session is being brought back, in
// the current language: why, and the attempt under way, or the next one
// with the whole seconds until it starts (`in`, while the loop waits).
std::string relinkLine(const linkLoss& l, std::optional<base::Duration> in);

// The six lines of the version notice for the viewer's and the host's
// version (the first line's format looked up and filled).
std::vector<std::string> versionNoticeLines(std::string_view own, std::string_view remote);
inline constexpr std::string_view kVersionNoticeTitle = "This machine is on a different version";

// ---- The access notice and chip.

// The notice's text: the sentence of the grant, else the host's own line;
// with an end text, one trailing "." dropped and "  ·  " + the end text
// added. Empty when there is nothing to say.
std::string accessNoticeText(const std::vector<std::string>& caps, std::string_view folder, std::string_view line,
                             std::string_view untilShown);
// Whether the notice is due: connected, a text to show, a grant time set
// and later than the one last shown. Times are of the session's monotonic
// clock.
bool accessNoticeDue(connState s, std::string_view text, std::optional<base::TimePoint> since,
                     std::optional<base::TimePoint> toasted);
// The chip's text: summary " · " end text, or whichever is not empty.
std::string accessChipText(std::string_view summaryShown, std::string_view untilShown);
// A text looked up in the current language (the text itself without a
// non-empty entry), as an owned string.
std::string lookedUp(std::string_view s);

// How long the access notice stays up.
inline constexpr std::chrono::seconds kAccessNoticeFor{8};

// ---- Section tiles.

// The chat badge: the count, "9+" from 10 on, nothing at 0 or below.
std::string chatBadgeText(int unread);

// The statistics of the picture: w "×" h, then " · " codec, " · " fps
// " fps", " · " the rate in Mbit/s (one decimal, from 1000 kbit/s) or
// kbit/s; empty without a picture size.
std::string statsLine(int w, int h, std::string_view codec, std::int64_t fps, std::int64_t kbps);

}  // namespace viewerapp
