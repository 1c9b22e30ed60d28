// The dialogs between a file action and its start: the move confirmation,
// the delete confirmation, the overwrite prompt of a transfer batch, the
// name input for a new folder or a rename, and the offer to resume the
// transfers an earlier session left unfinished. Their buttons are read by
// the frame's file step, which starts the operations; these only draw.
#include <fmt/format.h>

#include "base/strings.hpp"
#include "gui/layout.hpp"
#include "theme/palettes.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/files/batch.hpp"
#include "viewerapp/files/shown_name.hpp"
#include "viewerapp/files/xfer.hpp"
#include "viewerapp/views/dialogs/dialogs.hpp"
#include "viewerapp/views/common/draw.hpp"

namespace viewerapp {

namespace {

// A name in a summary is shown whole, and wraps: two names that differ
// anywhere read apart. Only a name longer than any file system's keeps
// its beginning and its end.
constexpr std::size_t kSummaryNameChars = 1024;
// How many rows or names a dialog lists before it counts the rest.
constexpr std::size_t kListed = 6;

}  // namespace

std::string namesSummary(std::span<const wire::DirEntry> entries) {
  std::string out;
  for (std::size_t i = 0; i < entries.size() && i < kListed; ++i) {
    if (i > 0) out += ", ";
    out += shownNameWhole(entries[i].Name, kSummaryNameChars);
    if (entries[i].IsDir) out += "/";
  }
  if (entries.size() > kListed)
    out += uitext::FillGrouped(uitext::T("  \u2026 (+%d more)"), {std::int64_t(entries.size() - kListed)});
  return out;
}

gui::Dimensions moveModal(ui& u, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const pendMove mv = *u.pendMv;
  dlg::column col;
  col.add(dlg::hdr(u, uitext::FillGrouped(uitext::T(mv.destRemote ? "Move %d item(s) to the remote machine?"
                                                                   : "Move %d item(s) to this computer?"),
                                           {std::int64_t(mv.n)})))
      .gap(6);
  col.add(draw::text(u, "Each original is deleted only after its copy verifies on the other side.", vp.text, 13)).gap(4);
  col.add(draw::text(u, "If anything fails, moving stops — what moved stays moved, the rest stays put.", vp.muted, 12.5f))
      .gap(16);
  col.buttons(u, {{&u.mvNoBtn, "Cancel"}}, {{&u.mvGoBtn, "Move", dlg::role::primary}});
  return dlg::modal(u, [&](gui::Context& c) { return col.layout(c); }, ctx);
}

gui::Dimensions deleteModal(ui& u, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const pendDelete& d = *u.pendDel;
  const bool folder = std::any_of(d.items.begin(), d.items.end(), [](const wire::DirEntry& e) { return e.IsDir; });
  dlg::column col;
  col.add(dlg::hdr(u, uitext::FillGrouped(uitext::T(d.remote ? "Delete %d item(s) on the remote?"
                                                               : "Delete %d item(s) on this computer?"),
                                           {std::int64_t(d.items.size())})))
      .gap(6);
  // The names are made display-safe one by one; the summary is drawn as it is.
  col.add(draw::dataLabel{&u.th, namesSummary(d.items), vp.text, 13});
  if (d.notShown > 0)
    col.gap(4).add(draw::text(
        u,
        uitext::FillGrouped(uitext::T("%d of them not shown in the list (hidden or filtered out) \u2014 deleted too."),
                            {std::int64_t(d.notShown)}),
        vp.warn, 12.5f));
  if (folder) col.gap(4).add(draw::text(u, "Folders delete ALL their contents.", vp.danger, 12.5f));
  col.gap(16);
  col.buttons(u, {{&u.delCancelBtn, "Cancel"}}, {{&u.delConfirmBtn, "Delete", dlg::role::destructive}});
  return dlg::modal(u, [&](gui::Context& c) { return col.layout(c); }, ctx);
}

gui::Dimensions overwriteModal(ui& u, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const pendOverwrite& q = *u.pendOver;
  dlg::column col;
  col.add(dlg::hdr(u, uitext::FillGrouped(uitext::T(q.isUpload ? "%d file(s) already exist on the remote"
                                                                 : "%d file(s) already exist locally"),
                                           {std::int64_t(q.conflicts.size())})))
      .gap(6);
  // Names of either machine: drawn as data.
  for (const auto& line : conflictLines(q.conflicts)) col.add(draw::hostText(u, line, vp.muted, 12)).gap(2);
  col.gap(14);
  col.buttons(u, {{&u.overCancelBtn, "Cancel"}},
              {{&u.overSkipBtn, "Skip existing"},
               {&u.overRenBtn, "Keep both", dlg::role::primary},
               {&u.overOverBtn, "Overwrite", dlg::role::destructive}});
  return dlg::modal(u, [&](gui::Context& c) { return col.layout(c); }, ctx);
}

gui::Dimensions textInputModal(ui& u, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const bool rename = u.pendText->kind == inputRename;
  dlg::column col;
  col.add(dlg::hdr(u, rename ? "Rename" : "New folder")).gap(8);
  col.add([&](gui::Context& k) {
    gui::Context fc = k.with({{k.constraints.max.w, 0}, k.constraints.max});
    return u.textEd.layout(u.th, "name", std::nullopt, std::nullopt, fc, vp.text, vp.muted, gui::Color{}, vp.line,
                           vp.accent);
  });
  if (!u.pendText->note.empty()) col.gap(6).add(draw::text(u, u.pendText->note, vp.danger, 12.5f));
  col.gap(14);
  col.buttons(u, {{&u.textCancelBtn, "Cancel"}}, {{&u.textOkBtn, "OK", dlg::role::primary}});
  return dlg::modal(u, [&](gui::Context& c) { return col.layout(c); }, ctx);
}

gui::Dimensions resumeModal(ui& u, App& app, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  std::vector<persistedXfer> rows;
  {
    std::lock_guard lk(app.mu);
    rows = app.files.resumePrompt;
  }
  std::string items;
  for (std::size_t i = 0; i < rows.size() && i < kListed; ++i) {
    if (i > 0) items += "   ";
    items += rows[i].dir == xferDown ? "↓ " : "↑ ";
    items += shownNameWhole(rows[i].name, kSummaryNameChars);
  }
  if (rows.size() > kListed)
    items += uitext::FillGrouped(uitext::T("   \u2026 (+%d more)"), {std::int64_t(rows.size() - kListed)});
  dlg::column col;
  col.add(dlg::hdr(u, uitext::FillGrouped(uitext::T("Resume %d interrupted transfer(s)?"), {std::int64_t(rows.size())})))
      .gap(6);
  col.add(draw::text(u, "From a previous session with this host. Each continues from where it", vp.muted, 13));
  col.add(draw::text(u, "stopped (verified — a changed file restarts, a finished one just re-checks).", vp.muted, 13))
      .gap(8);
  col.add(draw::dataLabel{&u.th, items, vp.text, 12}).gap(16);
  col.buttons(u, {{&u.resumeDiscardBtn, "Discard"}}, {{&u.resumeBtn, "Resume", dlg::role::primary}});
  return dlg::modal(u, [&](gui::Context& c) { return col.layout(c); }, ctx);
}

}  // namespace viewerapp
