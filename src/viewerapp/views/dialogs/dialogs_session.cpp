// The dialogs about the session as a whole: the information dialog (the
// host runs another version, with the offer to update it), the session log
// with Copy, the connectivity test's results, and the confirmations before
// restarting the remote computer and before ending the session. Their
// buttons are read by the frame's steps; these only draw.
#include <fmt/format.h>

#include "base/strings.hpp"
#include "gui/layout.hpp"
#include "theme/palettes.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/views/dialogs/dialogs.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "vyrkit/vyr_list.hpp"

namespace viewerapp {

namespace {
// Passed to displaySafe for the title and separately for each line of the notice, so one long line
// does not use up the room of the others.
constexpr std::size_t kInfoChars = 1024;
}  // namespace

// u.pendInfo must hold a notice when this is called: it is dereferenced without a test. The notice
// is copied, so the rest of the function reads its own copy.
gui::Dimensions sideInfoModal(ui& u, App&, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const sideInfo info = *u.pendInfo;
  dlg::column col;
  // The notice's lines carry the host's version text: made display-safe,
  // then looked up like every text of ours.
  col.add(draw::text(u, base::displaySafe(info.title, kInfoChars), vp.text, 15)).gap(8);
  for (const auto& line : info.lines) {
    // An empty line keeps its height, as a blank line.
    col.add(draw::text(u, line.empty() ? std::string(" ") : base::displaySafe(line, kInfoChars), vp.muted, 12.5f))
        .gap(4);
  }
  col.gap(8);
  std::vector<dlg::btn> right;
  // The update button exists only when the notice offers an update; Close is added in both cases,
  // so the dialog can always be left.
  if (info.update) right.push_back({&u.infoAction, "Update the host now", dlg::role::primary});
  right.push_back({&u.infoClose, "Close"});
  col.buttons(u, {}, std::move(right));
  return dlg::modal(u, [&](gui::Context& c) { return col.layout(c); }, ctx);
}

gui::Dimensions logModal(ui& u, App& app, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  // One snapshot serves the whole frame: the row count, the measured height and the drawn rows all
  // come from it, so an index below n stays valid even if the log grows meanwhile.
  const std::vector<std::string> lines = app.logSnapshot();
  // The flag asks for one jump. It stays set while the log is empty, so the first frame that has
  // lines still opens at the newest one; after that it is cleared and the user's own scrolling is
  // kept.
  if (u.logJumpToEnd && !lines.empty()) {
    u.logJumpToEnd = false;
    u.logList.jumpToEnd();
  }
  auto row = [&](gui::Context& r, int i) {
    return gui::Inset{0, 0, 5, 0}.layout(r, draw::hostText(u, lines[std::size_t(i)], vp.text, 12));
  };
  dlg::column col;
  col.add(dlg::hdr(u, "Session log")).gap(2);
  col.add(draw::text(u, "What this viewer did, newest last. It stays on this machine.", vp.muted, 12)).gap(10);
  if (lines.empty()) {
    col.add(draw::text(u, "nothing logged yet", vp.muted, 12));
  } else {
    const int n = static_cast<int>(lines.size());
    // Both callbacks run only when the column is laid out in the return below, after this block
    // has ended. So n, which is local to the block, is captured by value, while lines and row
    // belong to the function and may be captured by reference.
    col.scroll(
        340, [&, n](gui::Context& c, int cap) { return dlg::listHeight(c, n, row, cap); },
        [&, n](gui::Context& c) { return vyrkit::vyrList(u.th, u.logList, n, row, c); });
  }
  col.gap(12);
  col.buttons(u, {{&u.logCopyBtn, "Copy"}}, {{&u.logCloseBtn, "Close", dlg::role::primary}});
  return dlg::modal(u, [&](gui::Context& c) { return col.layout(c); }, ctx);
}

gui::Dimensions diagModal(ui& u, App& app, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  diagnostics d;
  std::string host;
  {
    // The lock is held only for copying the results and the host. Drawing then works on the
    // copies, so layout never runs under app.mu, and the rows and the running state belong to the
    // same moment.
    std::lock_guard lk(app.mu);
    d = app.connTest;
    host = app.host;
  }
  // Each result takes two lines, the mark with the label and below it the indented detail, stacked
  // with no gap so that they read as one row; the inset separates it from the next result.
  auto row = [&](gui::Context& r, int i) {
    const diagLine& l = d.diag[std::size_t(i)];
    const gui::Color ink = l.OK ? vp.ok : vp.danger;
    draw::seq two;
    two.add(draw::hostText(u, std::string(l.OK ? "OK  " : "--  ") + l.Label, ink, 13));
    two.add(draw::hostText(u, "     " + l.Detail, vp.muted, 11));
    return gui::Inset{0, 0, 7, 0}.layout(r, [&](gui::Context& c) { return two.column(c, 0); });
  };
  dlg::column col;
  col.add(dlg::hdr(u, "Connectivity test")).gap(2);
  col.add(draw::hostText(u, std::string(uitext::T("target: ")) + host, vp.muted, 12)).gap(10);
  // Tested apart from diagRunning: with no result yet, "starting…" can stand above the probe line
  // drawn further down.
  if (d.diag.empty()) {
    col.add(draw::text(u, "starting…", vp.muted, 12));
  } else {
    const int n = static_cast<int>(d.diag.size());
    col.scroll(
        320, [&, n](gui::Context& c, int cap) { return dlg::listHeight(c, n, row, cap); },
        [&, n](gui::Context& c) { return vyrkit::vyrList(u.th, u.diagList, n, row, c); });
  }
  col.gap(10);
  // While the test runs, the probe's name is shown if there is one, and a plain "testing…" if not.
  // A verdict is drawn only once the test is no longer running, and an empty verdict adds no line.
  if (d.diagRunning) {
    if (!d.diagCurrent.empty())
      col.add(draw::hostText(u, std::string(uitext::T("→ probing now: ")) + d.diagCurrent + " …", vp.text, 12));
    else
      col.add(draw::text(u, "testing…", vp.muted, 12));
  } else if (!d.diagVerdict.empty()) {
    col.add(draw::hostText(u, d.diagVerdict, vp.text, 12));
  }
  col.gap(12);
  col.buttons(u, {{&u.diagRerunBtn, "Re-run"}}, {{&u.diagCloseBtn, "Close", dlg::role::primary}});
  return dlg::modal(u, [&](gui::Context& c) { return col.layout(c); }, ctx);
}

gui::Dimensions restartModal(ui& u, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  dlg::column col;
  col.add(dlg::hdr(u, "Restart the remote PC?")).gap(6);
  col.add(draw::text(u, "The remote machine reboots now; the viewer auto-reconnects", vp.muted, 13));
  col.add(draw::text(u, "when it's back (you may need to Accept / enter the PIN again).", vp.muted, 13)).gap(14);
  // Cancel goes in the first button group and the destructive choice in the second, the same split
  // as in the disconnect dialog.
  col.buttons(u, {{&u.restartCancelBtn, "Cancel"}}, {{&u.restartOkBtn, "Restart", dlg::role::destructive}});
  return dlg::modal(u, [&](gui::Context& c) { return col.layout(c); }, ctx);
}

gui::Dimensions disconnectModal(ui& u, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  dlg::column col;
  col.add(dlg::hdr(u, "End this session?")).gap(6);
  col.add(draw::text(u, "Control of the remote machine stops and the encrypted route closes.", vp.muted, 13));
  col.add(draw::text(u, "Any transfer still running is cut off; the remote machine keeps running.", vp.muted, 13))
      .gap(14);
  col.buttons(u, {{&u.discCancelBtn, "Stay"}}, {{&u.discOkBtn, "Disconnect", dlg::role::destructive}});
  return dlg::modal(u, [&](gui::Context& c) { return col.layout(c); }, ctx);
}

}  // namespace viewerapp
