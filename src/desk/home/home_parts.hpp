#pragma once
// The pieces of the Home that its files share: the page heading and the
// small widgets the pages use, the rail and its footer, and the pages.
#include <string_view>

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
gui::Dimensions connectPage(vyrHome& h, gui::Context& ctx);
gui::Dimensions sharePage(vyrHome& h, gui::Context& ctx);
gui::Dimensions settingsPage(vyrHome& h, gui::Context& ctx);
gui::Dimensions keysPage(vyrHome& h, gui::Context& ctx);
// The action line: the last write's error in danger, else its note in ok.
gui::Dimensions actionLine(const vyrHome& h, float gapAboveDp, gui::Context& ctx);

}  // namespace viewerapp
