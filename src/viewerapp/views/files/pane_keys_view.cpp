// The keys of a file pane that has the keyboard focus: the cursor and the
// selection, the keys that stand for the pane's buttons, the transfer
// clipboard (Ctrl+C, Ctrl+X, Ctrl+V) and the copied paths (Ctrl+Shift+C).
#include <algorithm>

#include "gui/input.hpp"
#include "ucd/ucd.hpp"
#include "viewerapp/views/files/pane_view.hpp"

namespace viewerapp {

// The address of k.tag is the focus target, the same one applyPaneKeys registers its key area
// under, so k must not move between frames.
void focusPane(paneKeys& k, gui::Context& ctx) {
  if (!ctx.input()) return;
  ctx.requestFocus(&k.tag);
}

// The work owns its pick and strings because it may run after this frame has ended. A second copy
// replaces pendCopy, so the text of an unfinished first one is never written.
void copyPathsPicked(ui& u, fileOps& ops, bool remote, std::string folder, rowPick pick, bool showHidden,
                     std::string filter, gui::Context& ctx) {
  auto look = std::make_shared<textLook>();
  u.pendCopy = look;
  ops.offFrame([look, remote, showHidden, folder = std::move(folder), filter = std::move(filter),
                pick = std::move(pick)] {
    // With hidden rows shown and a blank filter no row drops out, so the visibleRows pass is
    // skipped.
    if (showHidden && ucd::trimSpace(filter).empty()) {
      look->set(pathsToCopy(folder, remote, pick.rows, pick.sel, pick.listing));
      return;
    }
    look->set(pathsToCopy(folder, remote, visibleRows(pick.rows, showHidden, filter), pick.sel, pick.listing));
  });
  // An offFrame that runs the work at once has the text made by now; otherwise pendCopy stays set
  // for a later call.
  writeCopiedPaths(u, ctx);
}

void writeCopiedPaths(ui& u, gui::Context& ctx) {
  if (!u.pendCopy) return;
  auto text = u.pendCopy->get();
  if (!text) return;
  u.pendCopy.reset();
  ctx.clipboardWrite(std::move(*text), "application/text");
}

void applyPaneKeys(ui& u, fileOps& ops, paneRefs& p, const std::string& folder, const dirList& rows,
                   const dirList& listing, const std::function<void(const std::string&)>& openFolder,
                   gui::Context& ctx) {
  gui::keyArea(ctx.ops, gui::RectF(gui::Rect::fromSize(ctx.constraints.max)), &p.keys.tag);
  (void)ctx.focusEvents(&p.keys.tag);
  const int n = int(rows.size());
  for (const gui::KeyFilter& f : paneKeyFilters(&p.keys.tag)) {
    for (const gui::KeyEvent& ev : ctx.keyEvents(f)) {
      // The anchor is read afresh for each event: two Downs in one frame from row 3 go to 4, then
      // 5.
      const paneKeyAction a = p.keys.decidePaneKey(ev, p.anchor, rows, ctx.now);
      if (!a.handled) continue;
      if (a.copy) {
        // 1 marks a copy from the local pane, 2 from the remote one, 0 none. Dropping the cut
        // keeps an older one from turning the next paste into a move.
        u.xferClipFrom = p.remote ? 2 : 1;
        ops.clearCut();
      } else if (a.cut) {
        // The selected rows shown are picked out on a task, as for the
        // pane's buttons: the key costs its frame nothing.
        ops.cutPicked(p.remote, folder, rowPick{rows, p.sel, listing, 0});
        u.xferClipFrom = 0;
      } else if (a.paste) {
        // A taken paste ends here even without a plan, so it never falls through to a copy. A copy
        // only crosses sides: pasted in the pane it came from, it does nothing.
        auto [plan, taken] = ops.movePastePlan(p.remote, folder);
        if (taken) {
          if (plan) u.pendMv = std::make_shared<pendMove>(*plan);
        } else if (!p.remote && u.xferClipFrom == 2) {
          u.downloadBtn.click(ctx);
        } else if (p.remote && u.xferClipFrom == 1) {
          u.uploadBtn.click(ctx);
        }
      } else if (a.copyPaths) {
        // These rows are already the visible ones, so they go in as unfiltered.
        copyPathsPicked(u, ops, p.remote, folder, rowPick{rows, p.sel, listing, 0}, true, "", ctx);
      } else if (a.up) {
        p.upBtn.click(ctx);
      } else if (a.refresh) {
        p.refreshBtn.click(ctx);
      } else if (a.selectAll) {
        p.allBtn.click(ctx);
      } else if (a.del) {
        p.delBtn.click(ctx);
      } else if (a.rename) {
        p.renBtn.click(ctx);
      } else if (a.open) {
        if (p.anchor >= 0 && p.anchor < n && rows[std::size_t(p.anchor)].IsDir)
          openFolder(rows[std::size_t(p.anchor)].Name);
      } else if (a.target >= 0 && a.target < n) {
        // Shift selects the whole span in either direction and leaves the anchor: from row 5,
        // Shift+Home takes 0 to 5. A type-ahead hit never sets extend, so it selects one row.
        if (a.extend && p.anchor >= 0 && p.anchor < n) {
          p.sel.clear();
          for (int i = std::min(p.anchor, a.target); i <= std::max(p.anchor, a.target); ++i)
            p.sel.insert(rows[std::size_t(i)].Name);
        } else {
          p.sel.clear();
          p.sel.insert(rows[std::size_t(a.target)].Name);
          p.anchor = a.target;
        }
        p.list.scrollTo(a.target);
      }
    }
  }
}

}  // namespace viewerapp
