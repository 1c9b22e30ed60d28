#pragma once
// The pieces of the Home that its files share: the page heading and the
// small widgets the pages use, the rail and its footer, and the pages.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "lanaddr/discover.hpp"

#include "desk/vyr_home.hpp"
#include "gui/clickable.hpp"
#include "gui/context.hpp"
#include "gui/theme.hpp"
#include "vyrkit/label.hpp"

namespace viewerapp {

// ---- Shared widgets of the pages.
// Kicker (10 sp bold, homeAccent), 8 dp, title (30 sp bold, homeText),
// 6 dp, subtitle (13 sp, homeMuted), and 22 dp below.
gui::Dimensions pageHeading(const vyrHome& h, std::string_view kicker, std::string_view title,
                            std::string_view subtitle, gui::Context& ctx);
// The translated label of the pages.
vyrkit::LabelWidget vyrHomeLabel(const gui::Theme& th, std::string_view text, gui::Color c, int weight,
                                 float sizeSp);
// The compact chip-like button beside the share status.
gui::Dimensions vyrRailButton(const gui::Theme& th, gui::Clickable& click, std::string_view text, gui::Context& ctx);
// A push button of variant 0 with a fill and a text colour.
gui::Dimensions vyrHomeButton(const gui::Theme& th, gui::Clickable& click, std::string_view label, gui::Color fill,
                              gui::Color ink, gui::Context& ctx);
// A clickable holding content, with a hover and press wash of the colour.
gui::Dimensions shadedClick(gui::Clickable& click, gui::Color wash, float radiusDp, gui::Context& ctx,
                            gui::Widget content);

// ---- The question of the changes kept from the program's last end that
// the Host's value overtook (kept_prompt.cpp): over the whole Home while
// there are any; its answer is taken first.
void keptPrompt(vyrHome& h, gui::Context& ctx);

// ---- Rail.
gui::Dimensions sidebar(vyrHome& h, gui::Context& ctx);
gui::Dimensions railFooter(vyrHome& h, gui::Context& ctx);
// Whether the Share and Settings entries (and so their pages) exist.
bool hostPagesShown(const vyrHome& h);

// ---- Portal account.
// The clicks of the account row and its form, once per frame.
void handleAccount(vyrHome& h, gui::Context& ctx);
// The account row under the Connect page's heading, with its form while
// open; nothing when no portal host is set.
gui::Dimensions accountRow(vyrHome& h, gui::Context& ctx);

// ---- Pages.
// The Connect page: the scrolling arrangement, and the one that fills the
// window (used when connectFills says so).
gui::Dimensions connectPage(vyrHome& h, gui::Context& ctx);
gui::Dimensions connectPageFill(vyrHome& h, gui::Context& ctx);
// Whether the Connect page fills the area offered: page 0 with at least one
// recent target, a bounded height, at least 720 dp wide and 560 dp high.
bool connectFills(const vyrHome& h, const gui::Context& ctx);
gui::Dimensions quickConnectCard(vyrHome& h, gui::Context& ctx);

// ---- Connectivity test.
// What the test chip tests for the typed target: a host, a colon and a
// decimal port (an IPv6 host in square brackets) as host and port;
// anything else as a whole, on port 9150.
struct diagEndpoint {
  std::string host;
  int port = 9150;
};
diagEndpoint diagTarget(std::string_view typed);
// A test started from the Home runs (read under its model's lock).
bool diagBusy(const vyrHome& h);
// The card of the last test; no room while there is nothing to show. While
// the test runs it asks for a frame every 80 ms.
gui::Dimensions connectionTest(vyrHome& h, gui::Context& ctx);
// The running step: "›  ", the step (or "Testing") without its trailing
// dots, then one to three dots cycling every 1.2 s of the frame time.
std::string diagStepText(std::string_view current, gui::Time now);
// The bar whose segment crosses it every 1.4 s.
gui::Dimensions diagProgressBar(gui::Context& ctx);

// ---- Recent targets and LAN devices.
struct recentText {
  std::string title, detail;
};
gui::Dimensions recentCard(vyrHome& h, gui::Context& ctx);
gui::Dimensions lanDevicesCard(vyrHome& h, gui::Context& ctx);
// A faint empty slot as tall as a card row with a title and a detail line.
gui::Dimensions emptyRow(const vyrHome& h, float paddingDp, float firstSp, float secondSp, gui::Context& ctx);
// The nickname editor shown in place of a recent row's text.
gui::Dimensions nickEditorRow(vyrHome& h, gui::Context& ctx);
// When a recent target was last used, in now's local time zone: "today
// 14:05", "yesterday", "5 March", "5 March 2025".
std::string recentWhen(base::WallTime t, base::WallTime now);
// The title and detail of a recent row and of a LAN row.
recentText recentRowText(const vyrRecent& r, base::WallTime now);
recentText lanRowText(const lanaddr::peerInfo& p);
// A LAN peer's address to connect to: the IP, with ":port" when it has one
// (an IPv6 address then in square brackets).
std::string lanPeerAddress(const lanaddr::peerInfo& p);
// The LAN card's status: "2 found", "none found", "… · scanning…".
std::string lanStatusText(const vyrFrameSnap& fs);
gui::Dimensions sharePage(vyrHome& h, gui::Context& ctx);
gui::Dimensions settingsPage(vyrHome& h, gui::Context& ctx);
gui::Dimensions keysPage(vyrHome& h, gui::Context& ctx);
// The outcome line of the writes of one place, drawn with the control they
// answer: while an outcome is not known yet, that it waits (warn); else
// the last write's error in danger, else its note in ok.
gui::Dimensions actionLine(const vyrHome& h, outcomeAt place, float gapAboveDp, gui::Context& ctx);

// ---- Share page (share_page.cpp).
// The status card (pages.cpp) and its wrapped status line.
gui::Dimensions shareStatusCard(vyrHome& h, gui::Context& ctx);
gui::Dimensions shareStatusLine(vyrHome& h, gui::Context& ctx);
// The card of the connected viewers with "End session".
gui::Dimensions sessionCard(vyrHome& h, gui::Context& ctx);
// The "Install service" card.
gui::Dimensions serviceRow(vyrHome& h, gui::Context& ctx);
gui::Dimensions hostChatCard(vyrHome& h, gui::Context& ctx);
// "2.0 KB sent · direct 1.0 KB · relay 1.0 KB", in the current language.
std::string dataDetail(const vyrHostStatus& s);
// The session card's detail line in the current language (empty when
// nothing applies); now in Unix seconds.
std::string sessionDetail(const vyrHostStatus& s, const std::vector<vyrHostSession>& sessions, std::int64_t now);
// The start mode after "starts with the system · ".
std::string startMode(const vyrServiceStatus& sv, const vyrAutostartStatus& au);

// ---- Keys page (keys_page.cpp, key_composer.cpp, access_block.cpp).
// The key list with its header and the composer; handles its own clicks.
gui::Dimensions permissionsBlock(vyrHome& h, gui::Context& ctx);
// The composer's clicks, once per frame before it draws.
void handleComposer(vyrHome& h, gui::Context& ctx);
// The composer's panel, nothing while it is closed.
gui::Dimensions composer(vyrHome& h, gui::Context& ctx);
// The access ledger with its Copy button.
gui::Dimensions accessBlock(vyrHome& h, gui::Context& ctx);

}  // namespace viewerapp
