#pragma once
// The dialogs of a session tab: what they share (the dimming scrim with the
// centred card, the heading, the buttons in their three roles and the
// column a dialog's content is made of) and the small rules and texts that
// can be checked without drawing. The dialogs themselves live by concern:
//
//   dialogs_frame.cpp     the frame, the choice, the scrim
//   dialogs_identity.cpp  the end-to-end key and the nickname of the remote computer
//   dialogs_session.cpp   information, session log, connectivity test, restart, disconnect
//   dialogs_files.cpp     move, delete, overwrite, name input, resume
//   dialogs_handover.cpp  "Who is on this machine"
//
// Every text another party chose (a viewer's name, a reason, a message, a
// file name from the host) is drawn through draw::hostText, which makes it
// display-safe; the texts of this viewer go through the language table.
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/context.hpp"
#include "gui/metric.hpp"
#include "viewerapp/views/frame.hpp"
#include "viewerapp/views/ui.hpp"
#include "viewerapp/views/views.hpp"
#include "vyrkit/label.hpp"
#include "wire/msg.hpp"

namespace viewerapp {

// ---- Rules and texts.

// The card's width in px for a tab area W px wide: min(W − 32 dp, 460 dp),
// never below 0.
int modalCardWidth(int areaW, const gui::Metric& m);

// How long a dialog that opened by itself holds back the presses after it
// appears: a press that soon was aimed at what the dialog now covers.
inline constexpr std::chrono::milliseconds kSelfOpenGuard{500};

// Whether the dialog opened by itself, without a click of the user: the
// overwrite prompt, the resume prompt, and the handover dialog opened by a
// waiting request.
bool opensByItself(const ui& u, dialogKind k);

// Run once the dialog of the frame is drawn. A dialog that opened by
// itself, or whose overwrite prompt the transfers replaced with the next
// while it was shown, holds back for kSelfOpenGuard after that moment every
// press on the tab, with an area above everything the tab drew; it takes no
// keyboard focus either. It also notes when the request the handover
// dialog shows came into view, which holds back its answers alone for as
// long.
void guardSelfOpened(ui& u, App& app, dialogKind which, gui::Context& ctx);

// One click on the scrim: closes the information dialog, else the key
// dialog, else the handover dialog (a waiting request stays unanswered, and
// noted as closed over: askWaiting), else (without an overwrite prompt
// held) the file dialogs, the restart confirmation and the log together.
void scrimClick(ui& u, bool askWaiting);

// The first six names, a folder's with "/", joined with ", "; beyond six,
// "  … (+n more)". Each name is made display-safe on its own.
std::string namesSummary(std::span<const wire::DirEntry> entries);
// The same as the delete confirmation lists it: one line per name (a
// folder's with "/"), then "… (+n more)" beyond six; of count entries, the
// first of which are given (all of them when count is 0).
std::vector<std::string> namesLines(std::span<const wire::DirEntry> entries, std::size_t count = 0);
// The resume prompt's items, one line each: "↓ " or "↑ " and the name, for
// the first six rows, then "… (+n more)".
std::vector<std::string> resumeLines(std::span<const persistedXfer> rows);

// The time since a viewer joined, cut to whole minutes, in the compact form
// 1h2m0s, 5m0s, 0s; empty when since is 0 or less. A join time later than
// now counts as now.
std::string joinedFor(std::int64_t since, std::int64_t now);

// The key dialog's origin line for the target text: which key a session
// with it uses, and whether that is the built-in default (drawn as a
// danger).
struct keyOrigin {
  std::string text;
  bool builtin = false;
  bool operator==(const keyOrigin&) const = default;
};
keyOrigin keyOriginLine(std::string_view target);

// Whether a key saved for the target reconnects the live session with the
// host sessionHost: a target naming the same host (its host part, a remote
// ID without its blanks, letter case aside) does; an empty target (the
// default key) does only while the session's host has no key of its own,
// since that key keeps protecting the session.
bool keySaveReconnects(bool live, std::string_view target, std::string_view sessionHost, bool hostHasOwnKey);

// The nickname dialog's address text: the host, and " · " with the remote
// ID when it is known and is not the host itself.
std::string nickAddress(std::string_view host, std::string_view remoteID);
// The nickname dialog's line on where the nickname is kept: with the
// account too while one is signed in and the session has a remote ID (the
// account keeps the nicknames of remote IDs only).
std::string nickPrivacyLine(bool accountKeepsIt);

// ---- Drawing pieces.

namespace dlg {

// The colour pairs of the dialogs' buttons.
enum class role { neutral, primary, destructive };

// The heading: 15 sp, weight 650, viewer text colour, looked up.
vyrkit::LabelWidget hdr(const ui& u, std::string text);
// A dialog button: the kit's push button, variant 0, in the role's colours.
gui::Dimensions modalBtn(ui& u, std::string_view label, gui::Clickable& c, role r, gui::Context& ctx);

struct btn {
  gui::Clickable* c;
  std::string label;
  role r = role::neutral;
};

// A dialog's content: one column of pieces top to bottom. A scrolling part
// takes at most its cap and never more than the height the other pieces
// leave, so a low tab shrinks the scrolling parts before anything else and
// the buttons below stay in view.
class column {
 public:
  using item = std::function<gui::Dimensions(gui::Context&)>;
  column& add(item w);
  column& gap(float dp);
  // A scrolling part: natural is its height in px when given heightCap px
  // at most (the part is then laid out with exactly that much).
  column& scroll(float capDp, std::function<int(gui::Context&, int capPx)> natural, item w);
  // The button row: left-hand buttons (or a note in their place), a
  // flexible gap, right-hand buttons with 8 dp between them. When they do
  // not fit side by side they wrap onto more lines, so none is cut off.
  column& buttons(ui& u, std::vector<btn> left, std::vector<btn> right, item leftNote = nullptr);
  gui::Dimensions layout(gui::Context& ctx) const;

 private:
  struct piece {
    item w;
    float capDp = -1;  // >= 0: a scrolling part
    std::function<int(gui::Context&, int)> natural;
  };
  std::vector<piece> pieces_;
};

// The natural height of a list of n rows up to capPx: the rows are measured
// one by one until they fill the cap, so a long list costs no more than a
// screenful.
int listHeight(gui::Context& ctx, int n, const std::function<gui::Dimensions(gui::Context&, int)>& row, int capPx);

// The scrim over the whole area and the card centred on it, its content
// clipped to the card; the card takes the presses that land on it.
gui::Dimensions modal(ui& u, gui::Widget content, gui::Context& ctx);

}  // namespace dlg

// The dialogs, each drawn in the frame; they return the frame's size.
gui::Dimensions sideInfoModal(ui& u, App& app, gui::Context& ctx);
gui::Dimensions logModal(ui& u, App& app, gui::Context& ctx);
gui::Dimensions diagModal(ui& u, App& app, gui::Context& ctx);
gui::Dimensions restartModal(ui& u, gui::Context& ctx);
gui::Dimensions disconnectModal(ui& u, gui::Context& ctx);
gui::Dimensions moveModal(ui& u, gui::Context& ctx);
gui::Dimensions deleteModal(ui& u, gui::Context& ctx);
gui::Dimensions overwriteModal(ui& u, gui::Context& ctx);
gui::Dimensions textInputModal(ui& u, gui::Context& ctx);
gui::Dimensions resumeModal(ui& u, App& app, gui::Context& ctx);
gui::Dimensions handoverModal(ui& u, App& app, gui::Context& ctx);
gui::Dimensions keyModal(ui& u, gui::Context& ctx);
gui::Dimensions nickModal(ui& u, App& app, gui::Context& ctx);

}  // namespace viewerapp
