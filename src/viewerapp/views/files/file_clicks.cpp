// The clicks on the file and transfer controls of a session tab (the
// frame's file step): the shelf's line controls, selection and priority
// menu, the hidden-files toggles, the panes' buttons and path suggestions,
// the row menu, Upload and Download, and the answers of the file dialogs.
// Changes of the view state happen in the frame; folder reads of the host,
// deletes, renames, new folders, moves, transfers and cancellations run as
// tasks with copies.
#include <algorithm>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "ucd/ucd.hpp"
#include "transfer/localpath.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/files/batch.hpp"
#include "viewerapp/files/open_guard.hpp"
#include "viewerapp/files/opener.hpp"
#include "viewerapp/files/remotepath.hpp"
#include "viewerapp/views/files/file_seams.hpp"
#include "viewerapp/views/files/pane_view.hpp"
#include "viewerapp/views/frame.hpp"
#include "viewerapp/views/views.hpp"

namespace viewerapp {

namespace {

bool queuedOrPaused(const xferView& v) { return v.state == xsQueued || v.state == xsPaused; }

// A name the user typed for a new folder or a rename: not empty, no
// separator of either kind, not "." or "..".
bool acceptableName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}
constexpr std::string_view kBadName =
    "That name cannot be used — a name may not contain / or \\, and may not be \".\" or \"..\".";

bool showHiddenOf(App& app) {
  std::lock_guard lk(app.mu);
  return app.prefs.ShowHidden;
}

// Select all: when every row the pane shows is selected already, the
// selection is emptied; otherwise it becomes exactly those rows. The rows
// are taken as the pane made them, not named one by one, so the click
// costs its frame nothing whatever their number; only rows the pane is
// still making apart (a filter of a big folder just typed) are named.
void selectAllClicked(nameSel& sel, const dirList& rows, const dirList& listing, std::int64_t listVer,
                      bool showHidden, std::string_view filter, const visCache& vis, filePaneState& st) {
  const bool current = vis.built() && !vis.pending() && vis.ver == listVer && vis.hidden == showHidden &&
                       vis.filter == filter && vis.srcLen == rows.size();
  if (current && listing.nameOrdered() && listing.size() == rows.size()) {
    const dirList& shown = vis.out;
    const bool all = !shown.empty() && paneSelCount(st, shown, sel, listing).rows == shown.size();
    sel.clear();
    if (!all)
      sel.selectAll(std::make_shared<const wholeRows>(
          wholeRows{listing, shown, showHidden, std::string(ucd::trimSpace(filter))}));
    return;
  }
  const auto shown = visibleRows(rows, showHidden, filter);
  const bool all = !shown.empty() && std::all_of(shown.begin(), shown.end(), [&](const auto& r) {
    return sel.contains(r, listing);
  });
  sel.clear();
  if (!all)
    for (const auto& r : shown) sel.insert(r.Name);
}

}  // namespace

namespace steps {

void shelf(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  fileOps& ops = fileOpsOf(u, app);
  // 1. The controls of the lines shown; the others are dropped.
  if (!u.xferCtlOf) u.xferCtlOf = std::make_unique<std::map<shelfKey, shelfCtl>>();
  auto keyOf = [](const shelfLine& l) {
    return l.g ? shelfKey{l.g->batch, nullptr} : shelfKey{0, l.row->ptr};
  };
  std::set<shelfKey> keys;
  for (const auto& l : f.shelf) keys.insert(keyOf(l));
  std::erase_if(*u.xferCtlOf, [&](const auto& e) { return !keys.contains(e.first); });
  // 2. Cancel crosses and expanders.
  for (const auto& l : f.shelf) {
    shelfCtl& ctl = (*u.xferCtlOf)[keyOf(l)];
    if (clicksOf(ctl.cancel, ctx) > 0) {
      if (l.g) {
        std::vector<xferPtr> rows;
        for (const xferView* r : l.g->rows) rows.push_back(r->ptr);
        // A batch still being checked has no row yet: its cancel stops it.
        if (l.g->remaining > 0 || l.g->rows.empty())
          ops.cancelBatch(l.g->batch, std::move(rows));
        else
          ops.removeXfers(std::move(rows));
      } else if (l.row->finished()) {
        ops.removeXfers({l.row->ptr});
      } else {
        ops.cancelXfers({l.row->ptr});
      }
    }
    if (clicksOf(ctl.open, ctx) > 0 && l.g) {
      bool& open = u.openBatches[l.g->batch];
      open = !open;
    }
  }
  // 3. Rows gone from the queue leave the selection.
  if (u.xferSel && !u.xferSel->empty())
    std::erase_if(*u.xferSel, [&](const xferPtr& r) {
      return std::none_of(f.xfers.begin(), f.xfers.end(), [&](const xferView& v) { return v.ptr == r; });
    });
  // 4. Presses on the lines: the secondary button opens the priority menu,
  // the primary one selects a row line.
  for (const auto& l : f.shelf) {
    shelfCtl& ctl = (*u.xferCtlOf)[keyOf(l)];
    for (const auto& e : ctx.pointerEvents(&ctl.tag, uint16_t(gui::PointerKind::Press))) {
      if (e.buttons & gui::button::Secondary) {
        if (!u.xferSel) u.xferSel = std::make_unique<std::set<xferPtr>>();
        if (!l.g) u.xferSel->insert(l.row->ptr);
        std::vector<xferPtr> targets;
        auto add = [&](const xferView& v) {
          if (queuedOrPaused(v) && std::find(targets.begin(), targets.end(), v.ptr) == targets.end())
            targets.push_back(v.ptr);
        };
        for (const auto& v : f.xfers)
          if (u.xferSel->contains(v.ptr)) add(v);
        if (l.g)
          for (const xferView* v : l.g->rows) add(*v);
        u.xferPrioTargets = std::move(targets);
        u.xferPrioOpen = !u.xferPrioTargets.empty();
      } else if (!l.g) {
        if (!u.xferSel) u.xferSel = std::make_unique<std::set<xferPtr>>();
        if (!u.xferSel->erase(l.row->ptr)) u.xferSel->insert(l.row->ptr);
      }
    }
  }
  // 5-6. The priority menu.
  if (clicksOf(u.xferPrioClose, ctx) > 0) u.xferPrioOpen = false;
  for (auto [btn, prio] : {std::pair{&u.xferPrioHigh, 1}, {&u.xferPrioNorm, 0}, {&u.xferPrioLow, -1}}) {
    if (clicksOf(*btn, ctx) == 0 || !u.xferPrioOpen) continue;
    ops.setXferPrio(u.xferPrioTargets, prio);
    u.xferPrioOpen = false;
  }
  // 7. Clear finished rows.
  if (clicksOf(u.xferClearBtn, ctx) > 0) ops.clearFinishedXfers();
  // 8. Cancel all unfinished rows, in row order, and stop every batch
  // still being queued.
  if (clicksOf(u.xferCancelAllBtn, ctx) > 0) {
    std::vector<xferPtr> rows;
    for (const auto& v : f.xfers)
      if (!v.finished()) rows.push_back(v.ptr);
    ops.stopAllXfers(std::move(rows));
  }
}

void hiddenToggles(ui& u, App& app, gui::Context& ctx) {
  int n = 0;
  for (auto& b : u.hiddenBtns) n += clicksOf(b, ctx);
  for (; n > 0; --n) {
    {
      std::lock_guard lk(app.mu);
      app.prefs.ShowHidden = !app.prefs.ShowHidden;
    }
    app.sendOrdered("prefs", [](App& a) { a.savePrefs(); });
  }
}

namespace {

void suggestions(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  // Local: asked when the editor's text changes; the answer lands in the
  // model for a later frame.
  if (u.localPathEd.text() != u.localSugInput) {
    u.localSugInput = u.localPathEd.text();
    app.suggestLocal(u.localSugInput);
  }
  u.localSug = f.localSug;
  if (u.localSugBtns.size() != u.localSug.size()) u.localSugBtns.resize(u.localSug.size());
  for (std::size_t i = 0; i < u.localSugBtns.size(); ++i) {
    if (clicksOf(u.localSugBtns[i], ctx) == 0 || i >= u.localSug.size()) continue;
    const std::string s = u.localSug[i];
    u.localPathEd.setText(s);
    u.localSugInput = s;
    u.localSug.clear();
    {
      // The model's list too, or the next frame's copy brings it back; an
      // answer still on its way is for the text before the pick.
      std::lock_guard lk(app.mu);
      app.files.localSug.clear();
      ++app.files.localSugSeq;
    }
    u.localSel.clear();
    fileOpsOf(u, app).browse(false, s, "");
    break;
  }
  // Remote.
  {
    std::lock_guard lk(app.mu);
    u.remoteSugCopy = app.files.remoteSug;
  }
  if (u.remotePathEd.text() != u.remoteSugInput) {
    u.remoteSugInput = u.remotePathEd.text();
    if (f.connected) app.background([t = u.remoteSugInput](App& a) { a.computeRemoteSuggest(t); });
  }
  if (u.remoteSugBtns.size() != u.remoteSugCopy.size()) u.remoteSugBtns.resize(u.remoteSugCopy.size());
  for (std::size_t i = 0; i < u.remoteSugBtns.size(); ++i) {
    if (clicksOf(u.remoteSugBtns[i], ctx) == 0 || i >= u.remoteSugCopy.size()) continue;
    const std::string s = u.remoteSugCopy[i];
    u.remotePathEd.setText(s);
    u.remoteSugInput = s;
    u.remoteSel.clear();
    {
      std::lock_guard lk(app.mu);
      app.files.remoteSug.clear();
    }
    fileOpsOf(u, app).browse(true, s, "");
    break;
  }
}

// The row menu takes the selection as the pane's buttons do: Open and
// Rename look for their one row without copying the rows; Upload or
// Download, Delete and Copy path hand the rows and the selection on shared,
// so the click costs its frame nothing whatever the selection's size.
void rowMenu(ui& u, App& app, const frameSnap& f, bool showHidden, gui::Context& ctx) {
  const int open = clicksOf(u.rmOpen, ctx), xfer = clicksOf(u.rmXfer, ctx), ren = clicksOf(u.rmRename, ctx),
            del = clicksOf(u.rmDelete, ctx), copy = clicksOf(u.rmCopy, ctx);
  if (!u.rowMenuOpen || open + xfer + ren + del + copy == 0) return;
  const bool remote = u.rowMenuRemote;
  auto& sel = remote ? u.remoteSel : u.localSel;
  const std::string& folder = remote ? f.remotePath : f.localPath;
  fileOps& ops = fileOpsOf(u, app);
  u.rowMenuOpen = false;
  if (open > 0) {
    const auto row = oneShownSelected(remote ? f.remoteRows : f.localRows, sel,
                                      remote ? f.remoteListing : f.localListing, showHidden,
                                      (remote ? u.remoteFilterEd : u.localFilterEd).text());
    // A folder row of the host whose name names no folder there is not
    // asked for (a file row's open says so itself).
    std::string refused = remote && row && row->IsDir ? refusedNameNote(folder, row->Name, refusedOp::open) : "";
    if (!refused.empty()) {
      ops.note(true, std::move(refused));
    } else if (row && row->IsDir) {
      sel.clear();
      ops.browse(remote, folder, row->Name);
    } else if (row) {
      ops.openFile(remote, folder, row->Name);
    }
  } else if (xfer > 0) {
    (remote ? u.downloadBtn : u.uploadBtn).click(ctx);
  } else if (ren > 0) {
    (remote ? u.remoteRenBtn : u.localRenBtn).click(ctx);
  } else if (del > 0) {
    (remote ? u.remoteDelBtn : u.localDelBtn).click(ctx);
  } else if (copy > 0) {
    copyPathsPicked(u, ops, remote, folder,
                    rowPick{remote ? f.remoteRows : f.localRows, sel, remote ? f.remoteListing : f.localListing, 0},
                    showHidden, std::string((remote ? u.remoteFilterEd : u.localFilterEd).text()), ctx);
  }
}

}  // namespace

void files(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  const bool showHidden = showHiddenOf(app);
  fileOps& ops = fileOpsOf(u, app);
  // Parent and refresh.
  if (clicksOf(u.localUpBtn, ctx) > 0) {
    u.localSel.clear();
    ops.up(false);
  }
  if (clicksOf(u.remoteUpBtn, ctx) > 0) {
    u.remoteSel.clear();
    ops.up(true);
  }
  if (clicksOf(u.refreshLocal, ctx) > 0) ops.browse(false, f.localPath, "");
  if (clicksOf(u.refreshRem, ctx) > 0) ops.browse(true, f.remotePath, "");
  suggestions(u, app, f, ctx);
  // Select all, New folder, Rename, Delete, per pane.
  struct pane {
    bool remote;
    gui::Clickable &all, &neu, &ren, &del;
    nameSel& sel;
    const dirList& rows;
    const dirList& listing;
    std::int64_t listVer;
    const std::string& folder;
    vyrkit::vyrInput& filter;
    const visCache& vis;
    filePaneState& st;
  };
  for (pane p : {pane{false, u.localAllBtn, u.localNewBtn, u.localRenBtn, u.localDelBtn, u.localSel, f.localRows,
                      f.localListing, f.localListVer, f.localPath, u.localFilterEd, u.localVis, u.localPane},
                 pane{true, u.remoteAllBtn, u.remoteNewBtn, u.remoteRenBtn, u.remoteDelBtn, u.remoteSel, f.remoteRows,
                      f.remoteListing, f.remoteListVer, f.remotePath, u.remoteFilterEd, u.remoteVis, u.remotePane}}) {
    if (clicksOf(p.all, ctx) > 0) selectAllClicked(p.sel, p.rows, p.listing, p.listVer, showHidden, p.filter.text(),
                                                   p.vis, p.st);
    if (clicksOf(p.neu, ctx) > 0) {
      u.pendText = std::make_shared<pendTextInput>(pendTextInput{inputNewFolder, p.remote, p.folder, "", false});
      // The field keeps the text it last had, selected: typing replaces a
      // name typed for something else instead of adding to it.
      u.textEd.selectAll();
    }
    if (clicksOf(p.ren, ctx) > 0) {
      if (auto one = oneShownSelected(p.rows, p.sel, p.listing, showHidden, p.filter.text())) {
        u.pendText =
            std::make_shared<pendTextInput>(pendTextInput{inputRename, p.remote, p.folder, one->Name, one->IsDir});
        u.textEd.setText(one->Name);
      }
    }
    if (clicksOf(p.del, ctx) > 0 && !p.sel.empty()) {
      // Every selected row is deleted, also those the pane does not show;
      // the dialog says how many of them are out of view. The click takes
      // the rows and the selection as they are, at no cost whatever their
      // size; a task looks through them for what the dialog says.
      auto d = std::make_shared<pendDelete>();
      d->remote = p.remote;
      d->path = p.folder;
      d->pick = std::make_shared<const rowPick>(rowPick{p.rows, p.sel, p.listing, 0});
      d->look = std::make_shared<deleteLook>();
      ops.offFrame([pick = d->pick, look = d->look, showHidden,
                    filter = std::string(ucd::trimSpace(p.filter.text()))] {
        look->set(summarizePick(*pick, showHidden, filter, kNamesListed));
      });
      u.pendDel = std::move(d);
    }
  }
  // The move and delete confirmations.
  if (clicksOf(u.mvNoBtn, ctx) > 0) u.pendMv.reset();
  if (clicksOf(u.mvGoBtn, ctx) > 0 && u.pendMv) {
    auto mv = std::exchange(u.pendMv, nullptr);
    ops.startMove(mv->destRemote, mv->destDir);
  }
  if (clicksOf(u.delCancelBtn, ctx) > 0) u.pendDel.reset();
  // Delete is drawn, and acts, once the dialog says what it deletes (the
  // folders among it); a selection that turned out to hold no row opens no
  // dialog.
  const std::optional<deleteSummary> deleting = u.pendDel ? u.pendDel->summary(0) : std::nullopt;
  if (deleting && deleting->count == 0 && u.pendDel->look) u.pendDel.reset();
  if (clicksOf(u.delConfirmBtn, ctx) > 0 && u.pendDel && deleting) {
    auto d = std::exchange(u.pendDel, nullptr);
    (d->remote ? u.remoteSel : u.localSel).clear();
    if (d->pick)
      ops.removePicked(d->remote, d->path, *d->pick);
    else
      ops.remove(d->remote, d->path, d->items);
  }
  rowMenu(u, app, f, showHidden, ctx);
  writeCopiedPaths(u, ctx);
  // Upload and Download: every selected row, hidden or filtered ones too.
  // The frame hands the rows and the selection over as they are: the rows
  // are picked out where the transfer starts, whatever their number.
  if (clicksOf(u.uploadBtn, ctx) > 0 && !u.localSel.empty())
    ops.uploadPicked(f.remotePath, f.localPath, rowPick{f.localRows, u.localSel, f.localListing, 0});
  if (clicksOf(u.downloadBtn, ctx) > 0 && !u.remoteSel.empty()) {
    // Every row shown picked in a folder whose listing left entries out:
    // the batch says it does not hold them.
    const dirList& shown = u.remoteVis.out;
    const bool everyRow =
        !shown.empty() && paneSelCount(u.remotePane, shown, u.remoteSel, f.remoteListing).rows == shown.size();
    ops.downloadPicked(f.remotePath, f.localPath,
                       rowPick{f.remoteRows, u.remoteSel, f.remoteListing,
                               everyRow ? std::int64_t(f.remoteRows.notShown()) : 0});
  }
  // The overwrite question: taken while no dialog above it that must stay
  // alone is open.
  if (!u.pendOver && !u.pendInfo && !u.showLog && !u.showDiag && !u.pendDel)
    if (auto q = app.takeOverPrompt()) u.pendOver = std::make_shared<pendOverwrite>(std::move(*q));
  if (clicksOf(u.overCancelBtn, ctx) > 0 && u.pendOver) {
    auto q = std::exchange(u.pendOver, nullptr);
    const std::size_t n = q->uploads.size() + q->downloads.size();
    app.notePane(q->isUpload, uitext::FillGrouped(uitext::T("Cancelled \u2014 %d file(s) not transferred."),
                                                  {std::int64_t(n)}));
  }
  for (auto [btn, answer] :
       {std::pair{&u.overOverBtn, answerOverwrite}, {&u.overRenBtn, answerKeepBoth}, {&u.overSkipBtn, answerSkip}}) {
    if (clicksOf(*btn, ctx) == 0 || !u.pendOver) continue;
    auto q = std::exchange(u.pendOver, nullptr);
    // The batch's line shows again from the next frame, before its task runs.
    auto hold = std::make_shared<bookHold>(app.holdBook(q->bt.id, q->bt.name, q->isUpload ? xferUp : xferDown));
    app.background([q, answer, hold](App& a) { a.resolveOverwrite(*q, answer, std::move(*hold)); });
  }
  if (clicksOf(u.resumeBtn, ctx) > 0) app.background([](App& a) { a.resumeFromPrompt(); });
  if (clicksOf(u.resumeDiscardBtn, ctx) > 0) app.background([](App& a) { a.discardResume(); });
  // The name input.
  if (clicksOf(u.textCancelBtn, ctx) > 0) u.pendText.reset();
  if (clicksOf(u.textOkBtn, ctx) > 0 && u.pendText) {
    const std::string name(base::trimSpace(u.textEd.text()));
    // A name that cannot be used keeps the dialog open with the text as
    // typed, so it can be mended rather than typed again.
    if (!name.empty() && !acceptableName(name)) {
      u.pendText->note = std::string(kBadName);
      // The press on OK took the keyboard from the field: it goes back, so
      // the name is mended by typing on.
      u.textEd.focus(ctx);
      return;
    }
    auto t = std::exchange(u.pendText, nullptr);
    if (name.empty() || (t->kind == inputRename && name == t->orig)) return;
    if (t->kind == inputNewFolder)
      ops.newFolder(t->remote, t->path, name);
    else
      ops.rename(t->remote, t->path, t->orig, name);
  }
}

}  // namespace steps

}  // namespace viewerapp
