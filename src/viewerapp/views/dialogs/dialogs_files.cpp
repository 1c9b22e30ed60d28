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
#include "viewerapp/views/common/draw.hpp"
#include "viewerapp/views/dialogs/dialogs.hpp"
#include "vyrkit/vyr_list.hpp"

namespace viewerapp {

namespace {

// A line of a prompt's list: a name whole to kPromptNameChars (only a
// name longer than any file system's keeps just its beginning and its end)
// and what the line says of it (a conflict's sizes, dates and verdict), so
// the line is never cut where the name or its comparison is.
constexpr std::size_t kListLineChars = kPromptNameChars + 256;
constexpr std::size_t kListed = kNamesListed;

} // namespace

std::vector<std::string> namesLines(std::span<const wire::DirEntry> entries, std::size_t count) {
  if (count == 0) count = entries.size();
  std::vector<std::string> out;
  for (std::size_t i = 0; i < entries.size() && i < kListed; ++i)
    out.push_back(shownPromptName(entries[i].Name) +
                  (entries[i].IsDir ? "/" : ""));
  if (count > kListed)
    out.push_back(
        uitext::FillGrouped(uitext::T("\u2026 (+%d more)"),
                            {std::int64_t(count - kListed)}));
  return out;
}

std::optional<deleteSummary> pendDelete::summary(std::size_t keepFirst) const {
  if (look) {
    auto s = look->get();
    if (s && s->first.size() > keepFirst) s->first.resize(keepFirst);
    return s;
  }
  deleteSummary s;
  s.count = items.size();
  s.notShown = notShown;
  for (const auto& e : items) {
    if (s.first.size() < keepFirst) s.first.push_back(e);
    s.folder = s.folder || e.IsDir;
  }
  return s;
}

std::string namesSummary(std::span<const wire::DirEntry> entries) {
  std::string out;
  const auto lines = namesLines(entries);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == kListed)
      out += "  ";
    else if (i > 0)
      out += ", ";
    out += lines[i];
  }
  return out;
}

std::vector<std::string> resumeLines(std::span<const persistedXfer> rows) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < rows.size() && i < kListed; ++i)
    out.push_back((rows[i].dir == xferDown ? "\u2193 " : "\u2191 ") +
                  shownPromptName(rows[i].name));
  if (rows.size() > kListed)
    out.push_back(uitext::FillGrouped(uitext::T("\u2026 (+%d more)"),
                                      {std::int64_t(rows.size() - kListed)}));
  return out;
}

namespace {

// The names a prompt lists, one line each, as a scrolling part of its
// column: at most capDp high and never more than the tab leaves once the
// heading, the texts and the buttons have their room, so a name of a
// thousand characters (or seven of them) scrolls instead of pushing the
// buttons off the tab. Each name keeps a line of its own, so two names read
// apart however they wrap.
void namesPart(ui &u, dlg::column &col, gui::ListState &list,
               std::vector<std::string> lines, gui::Color ink, float sp,
               float gapDp, float capDp) {
  auto shared =
      std::make_shared<const std::vector<std::string>>(std::move(lines));
  const int n = int(shared->size());
  auto row = [&u, shared, ink, sp, gapDp](gui::Context &r, int i) {
    return gui::Inset{0, 0, gapDp, 0}.layout(
        r, draw::hostText(u, (*shared)[std::size_t(i)], ink, sp, 0, 0, kListLineChars));
  };
  col.scroll(
      capDp,
      [row, n](gui::Context &c, int cap) {
        return dlg::listHeight(c, n, row, cap);
      },
      [&u, &list, row, n](gui::Context &c) {
        return vyrkit::vyrList(u.th, list, n, row, c);
      });
}

// Names of the tallest prompt before they scroll, in dp.
constexpr float kNamesCapDp = 300;

} // namespace

gui::Dimensions moveModal(ui &u, gui::Context &ctx) {
  const auto &vp = theme::viewerPalette();
  const pendMove mv = *u.pendMv;
  dlg::column col;
  col.add(dlg::hdr(u,
                   uitext::FillGrouped(
                       uitext::T(mv.destRemote
                                     ? "Move %d item(s) to the remote machine?"
                                     : "Move %d item(s) to this computer?"),
                       {std::int64_t(mv.n)})))
      .gap(6);
  col.add(draw::text(u,
                     "Each original is deleted only after its copy verifies on "
                     "the other side.",
                     vp.text, 13))
      .gap(4);
  col.add(draw::text(u,
                     "If anything fails, moving stops — what moved stays "
                     "moved, the rest stays put.",
                     vp.muted, 12.5f))
      .gap(16);
  col.buttons(u, {{&u.mvNoBtn, "Cancel"}},
              {{&u.mvGoBtn, "Move", dlg::role::primary}});
  return dlg::modal(
      u, [&](gui::Context &c) { return col.layout(c); }, ctx);
}

gui::Dimensions deleteModal(ui &u, gui::Context &ctx) {
  const auto &vp = theme::viewerPalette();
  const pendDelete &d = *u.pendDel;
  // While its task still looks through a click's rows, the dialog counts
  // the selection and names nothing yet.
  const std::optional<deleteSummary> s = d.summary(kListed);
  const std::size_t n = s ? s->count : d.pick ? d.pick->count() : 0;
  dlg::column col;
  col.add(dlg::hdr(u, uitext::FillGrouped(
                          uitext::T(
                              d.remote ? "Delete %d item(s) on the remote?"
                                       : "Delete %d item(s) on this computer?"),
                          {std::int64_t(n)})))
      .gap(6);
  // The names are made display-safe one by one; the lines are drawn as they
  // are.
  namesPart(u, col, u.delNamesList,
            s ? namesLines(s->first, s->count) : std::vector<std::string>{},
            vp.text, 13, 2, kNamesCapDp);
  if (s && s->notShown > 0)
    col.gap(4).add(
        draw::text(u,
                   uitext::FillGrouped(
                       uitext::T("%d of them not shown in the list (hidden or "
                                 "filtered out) \u2014 deleted too."),
                       {std::int64_t(s->notShown)}),
                   vp.warn, 12.5f));
  if (s && s->folder)
    col.gap(4).add(
        draw::text(u, "Folders delete ALL their contents.", vp.danger, 12.5f));
  col.gap(16);
  // Delete is there once the dialog says what it deletes (the folders
  // among it): a click on it never comes before.
  std::vector<dlg::btn> right;
  if (s) right.push_back({&u.delConfirmBtn, "Delete", dlg::role::destructive});
  col.buttons(u, {{&u.delCancelBtn, "Cancel"}}, std::move(right));
  return dlg::modal(
      u, [&](gui::Context &c) { return col.layout(c); }, ctx);
}

gui::Dimensions overwriteModal(ui &u, gui::Context &ctx) {
  const auto &vp = theme::viewerPalette();
  const pendOverwrite &q = *u.pendOver;
  dlg::column col;
  col
      .add(dlg::hdr(
          u, uitext::FillGrouped(
                 uitext::T(q.isUpload ? "%d file(s) already exist on the remote"
                                      : "%d file(s) already exist locally"),
                 {std::int64_t(q.conflicts.size())})))
      .gap(6);
  // Names of either machine: drawn as data.
  namesPart(u, col, u.overNamesList, conflictLines(q.conflicts), vp.muted, 12,
            2, kNamesCapDp);
  col.gap(12);
  col.buttons(u, {{&u.overCancelBtn, "Cancel"}},
              {{&u.overSkipBtn, "Skip existing"},
               {&u.overRenBtn, "Keep both", dlg::role::primary},
               {&u.overOverBtn, "Overwrite", dlg::role::destructive}});
  return dlg::modal(
      u, [&](gui::Context &c) { return col.layout(c); }, ctx);
}

gui::Dimensions textInputModal(ui &u, gui::Context &ctx) {
  const auto &vp = theme::viewerPalette();
  const bool rename = u.pendText->kind == inputRename;
  dlg::column col;
  col.add(dlg::hdr(u, rename ? "Rename" : "New folder")).gap(8);
  col.add([&](gui::Context &k) {
    gui::Context fc = k.with({{k.constraints.max.w, 0}, k.constraints.max});
    return u.textEd.layout(u.th, "name", std::nullopt, std::nullopt, fc,
                           vp.text, vp.muted, gui::Color{}, vp.line, vp.accent);
  });
  if (!u.pendText->note.empty())
    col.gap(6).add(draw::text(u, u.pendText->note, vp.danger, 12.5f));
  col.gap(14);
  col.buttons(u, {{&u.textCancelBtn, "Cancel"}},
              {{&u.textOkBtn, "OK", dlg::role::primary}});
  return dlg::modal(
      u, [&](gui::Context &c) { return col.layout(c); }, ctx);
}

gui::Dimensions resumeModal(ui &u, App &app, gui::Context &ctx) {
  const auto &vp = theme::viewerPalette();
  std::vector<persistedXfer> rows;
  {
    std::lock_guard lk(app.mu);
    rows = app.files.resumePrompt;
  }
  dlg::column col;
  col.add(dlg::hdr(u, uitext::FillGrouped(
                          uitext::T("Resume %d interrupted transfer(s)?"),
                          {std::int64_t(rows.size())})))
      .gap(6);
  col.add(draw::text(
      u, "From a previous session with this host. Each continues from where it",
      vp.muted, 13));
  col.add(draw::text(u,
                     "stopped (verified — a changed file restarts, a finished "
                     "one just re-checks).",
                     vp.muted, 13))
      .gap(8);
  namesPart(u, col, u.resumeNamesList, resumeLines(rows), vp.text, 12, 3,
            kNamesCapDp);
  col.gap(13);
  col.buttons(u, {{&u.resumeDiscardBtn, "Discard"}},
              {{&u.resumeBtn, "Resume", dlg::role::primary}});
  return dlg::modal(
      u, [&](gui::Context &c) { return col.layout(c); }, ctx);
}

} // namespace viewerapp
