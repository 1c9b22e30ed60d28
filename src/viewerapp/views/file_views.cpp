// The file views of a session tab in their first form: two panes (this
// computer and the remote one) with their buttons, filter, path editor with
// suggestions and selectable rows, the row menu, the transfer bridge, the
// transfer shelf, and the Drive section; and the routing of files dropped
// from the desktop. The panes' columns, crumbs, keyboard and drag and drop,
// and the shelf's and pill's full look grow here.
#include <algorithm>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "gui/input.hpp"
#include "theme/palettes.hpp"
#include "viewerapp/drive/drive.hpp"
#include "viewerapp/views/draw.hpp"
#include "viewerapp/views/views.hpp"
#include "vyrkit/vyr_list.hpp"

namespace viewerapp {

namespace {

// A row's clicks: a click selects it alone (with Ctrl it joins or leaves
// the selection), a double click opens a folder, the secondary button opens
// the row menu on it.
void rowClicks(ui& u, App& app, bool remote, const wire::DirEntry& e, int index, gui::Clickable& c,
               const std::string& folder, gui::Context& ctx) {
  auto& sel = remote ? u.remoteSel : u.localSel;
  auto& anchor = remote ? u.remoteAnchor : u.localAnchor;
  for (const gui::Click& k : c.clicks(ctx)) {
    if (k.button == gui::button::Secondary) {
      if (!sel.contains(e.Name)) {
        sel.clear();
        sel.insert(e.Name);
      }
      u.rowMenuOpen = true;
      u.rowMenuRemote = remote;
      u.rowMenuAt = k.pos;
      continue;
    }
    u.rowMenuOpen = false;
    if (k.numClicks >= 2 && e.IsDir) {
      sel.clear();
      if (remote)
        app.remoteBrowse(folder, e.Name);
      else
        app.localBrowse(folder, e.Name);
      return;
    }
    if (k.mods & gui::ModCtrl) {
      if (!sel.erase(e.Name)) sel.insert(e.Name);
    } else {
      sel.clear();
      sel.insert(e.Name);
    }
    anchor = index;
  }
}

gui::Dimensions rowMenu(ui& u, bool remote, gui::Context& ctx) {
  draw::seq row;
  row.add([&](gui::Context& b) { return draw::button(u, u.rmOpen, "Open", b); })
      .add([&](gui::Context& b) { return draw::button(u, u.rmXfer, remote ? "Download" : "Upload", b); })
      .add([&](gui::Context& b) { return draw::button(u, u.rmRename, "Rename", b); })
      .add([&](gui::Context& b) { return draw::button(u, u.rmDelete, "Delete", b, vyrkit::ButtonSoftDanger); })
      .add([&](gui::Context& b) { return draw::button(u, u.rmCopy, "Copy path", b); });
  return row.wrap(ctx, 6);
}

gui::Dimensions pane(ui& u, App& app, const frameSnap& f, bool remote, bool showHidden, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const std::string& folder = remote ? f.remotePath : f.localPath;
  const std::string& note = remote ? f.remoteNote : f.localNote;
  const std::string& err = remote ? f.remoteErr : f.localErr;
  auto& filter = remote ? u.remoteFilterEd : u.localFilterEd;
  auto& pathEd = remote ? u.remotePathEd : u.localPathEd;
  auto& rowsBtns = remote ? u.remoteRows : u.localRows;
  auto& sel = remote ? u.remoteSel : u.localSel;
  auto& list = remote ? u.remoteList : u.localList;
  const std::vector<wire::DirEntry> visible =
      visibleRows(remote ? f.remoteRows : f.localRows, showHidden, filter.text());
  if (rowsBtns.size() != visible.size()) rowsBtns.resize(visible.size());
  for (auto& b : rowsBtns) b.buttons = gui::button::Primary | gui::button::Secondary;
  // The path editor follows the pane's folder.
  std::string& lastPath = remote ? u.lastRemotePath : u.lastLocalPath;
  if (folder != lastPath) {
    lastPath = folder;
    pathEd.setText(folder);
    list.scrollTo(0);
  }
  const std::vector<std::string>& sugs = remote ? u.remoteSugCopy : u.localSug;
  auto& sugBtns = remote ? u.remoteSugBtns : u.localSugBtns;

  return vyrkit::vyrHomePanel(vp.surface, vp.line, 14, 10, ctx, [&](gui::Context& c) {
    gui::Context full = c.with(gui::Constraints::exact(c.constraints.max));
    gui::Flex col{gui::Axis::Vertical};
    return col.layout(
        full,
        {gui::Rigid([&](gui::Context& k) {
           draw::seq head;
           head.add(draw::text(u, remote ? "Remote computer" : "This computer", vp.text, 12, gui::weight::Bold));
           head.add(draw::hostText(u, folder.empty() ? std::string("—") : folder, vp.muted, 10, 0, 1));
           head.add([&](gui::Context& r) {
             draw::seq bar;
             bar.add([&](gui::Context& b) { return draw::button(u, remote ? u.remoteUpBtn : u.localUpBtn, "Up", b); })
                 .add([&](gui::Context& b) { return draw::button(u, remote ? u.refreshRem : u.refreshLocal, "Refresh", b); })
                 .add([&](gui::Context& b) { return draw::button(u, remote ? u.remoteAllBtn : u.localAllBtn, "Select all", b); })
                 .add([&](gui::Context& b) { return draw::button(u, remote ? u.remoteNewBtn : u.localNewBtn, "+ Folder", b); })
                 .add([&](gui::Context& b) { return draw::button(u, remote ? u.remoteRenBtn : u.localRenBtn, "Rename", b); })
                 .add([&](gui::Context& b) {
                   return draw::button(u, remote ? u.remoteDelBtn : u.localDelBtn, "Delete", b, vyrkit::ButtonSoftDanger);
                 })
                 .add([&](gui::Context& b) {
                   return draw::button(u, u.hiddenBtns[remote ? 1 : 0], "Hidden", b,
                                       showHidden ? vyrkit::ButtonPrimary : vyrkit::ButtonPlain);
                 });
             return bar.wrap(r, 6);
           });
           head.add([&](gui::Context& r) { return vyrkit::vyrEditor(u.th, pathEd, "Path", r); });
           if (!sugs.empty()) {
             head.add([&](gui::Context& r) {
               draw::seq s;
               for (std::size_t i = 0; i < sugs.size() && i < sugBtns.size(); ++i)
                 s.add([&, i](gui::Context& b) { return draw::button(u, sugBtns[i], sugs[i], b); });
               return s.wrap(r, 4);
             });
           }
           head.add([&](gui::Context& r) { return vyrkit::vyrEditor(u.th, filter, "Filter names", r); });
           if (!note.empty()) head.add(draw::text(u, base::displaySafe(note), vp.warn, 10));
           if (!err.empty()) head.add(draw::text(u, base::displaySafe(err), vp.danger, 10));
           if (u.rowMenuOpen && u.rowMenuRemote == remote) head.add([&](gui::Context& r) { return rowMenu(u, remote, r); });
           return gui::Inset{0, 0, 6, 0}.layout(k, [&](gui::Context& r) { return head.column(r, 6); });
         }),
         gui::Flexed(1, [&](gui::Context& k) {
           return vyrkit::vyrList(u.th, list, int(visible.size()), [&](gui::Context& r, int i) {
             const wire::DirEntry& e = visible[std::size_t(i)];
             gui::Clickable& btn = rowsBtns[std::size_t(i)];
             rowClicks(u, app, remote, e, i, btn, folder, r);
             const bool on = sel.contains(e.Name);
             gui::Context line = r.with({{r.constraints.max.w, 0}, r.constraints.max});
             return btn.layout(line, [&](gui::Context& b) {
               return gui::Background(
                   b,
                   [&](gui::Context& g) {
                     const gui::Size s = g.constraints.min;
                     if (on) gui::fillRect(g.ops, gui::RectF(gui::Rect::fromSize(s)), vp.accent.withAlpha(60));
                     return gui::Dimensions{s, 0};
                   },
                   [&](gui::Context& g) {
                     return gui::Inset{4, 6, 4, 6}.layout(g, [&](gui::Context& t) {
                       draw::seq cells;
                       cells.add(draw::hostText(u, e.IsDir ? e.Name + "/" : e.Name, vp.text, 11, 0, 1));
                       if (!e.IsDir) cells.add(draw::hostText(u, fmt::format("{} B", e.Size), vp.muted, 10, 0, 1));
                       return cells.row(t, 10, 0);
                     });
                   });
             });
           }, k);
         })});
  });
}

gui::Dimensions bridge(ui& u, const frameSnap& f, gui::Context& ctx) {
  draw::seq row;
  const bool up = !u.localSel.empty(), down = !u.remoteSel.empty();
  row.add([&](gui::Context& b) { return draw::button(u, u.uploadBtn, "UPLOAD →", b, up ? vyrkit::ButtonPrimary : vyrkit::ButtonPlain); })
      .add([&](gui::Context& b) {
        return draw::button(u, u.downloadBtn, "← DOWNLOAD", b, down ? vyrkit::ButtonPrimary : vyrkit::ButtonPlain);
      });
  (void)f;
  return row.row(ctx, 8);
}

// One line of a row: direction, name and the transfer views' status text.
std::string rowText(const xferView& v) {
  const xferRowText t = xferRowLines(v, base::systemClock().now());
  std::string s = std::string(v.dir == xferUp ? "↑ " : "↓ ") + v.name;
  if (!t.status.empty()) s += "  ·  " + t.status;
  return s;
}

}  // namespace

gui::Dimensions vyrFileWorkspace(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  bool showHidden;
  {
    std::lock_guard lk(app.mu);
    showHidden = app.prefs.ShowHidden;
  }
  const bool wide = ctx.constraints.max.w >= ctx.dp(760);
  gui::Flex col{gui::Axis::Vertical};
  return col.layout(
      ctx, {gui::Rigid([&](gui::Context& c) { return gui::Inset{0, 0, 8, 0}.layout(c, [&](gui::Context& k) { return bridge(u, f, k); }); }),
            gui::Flexed(1,
                        [&](gui::Context& c) {
                          gui::Flex panes{wide ? gui::Axis::Horizontal : gui::Axis::Vertical};
                          gui::Context full = c.with(gui::Constraints::exact(c.constraints.max));
                          return panes.layout(full, {gui::Flexed(1, [&](gui::Context& k) {
                                                       return pane(u, app, f, false, showHidden, k);
                                                     }),
                                                     gui::Rigid([&](gui::Context& k) { return gui::Spacer(k, 8, 8); }),
                                                     gui::Flexed(1, [&](gui::Context& k) {
                                                       return pane(u, app, f, true, showHidden, k);
                                                     })});
                        }),
            gui::Rigid([&](gui::Context& c) {
              // The shelf takes up to two fifths of the section's height.
              const int cap = std::max(c.dp(160), ctx.constraints.max.h * 2 / 5);
              gui::Context low = c.with({{c.constraints.min.w, 0}, {c.constraints.max.w, std::min(c.constraints.max.h, cap)}});
              return gui::Inset{8, 0, 0, 0}.layout(low, [&](gui::Context& k) {
                return vyrTransferShelf(u, f.xfers, f.shelf, f.totalUp, f.totalDown, false, k);
              });
            })});
}

gui::Dimensions vyrTransferShelf(ui& u, const std::vector<xferView>& rows, const std::vector<shelfLine>& lines,
                                 std::int64_t totalUp, std::int64_t totalDown, bool side, gui::Context& ctx) {
  (void)side;
  const auto& vp = theme::viewerPalette();
  if (!u.xferCtlOf) u.xferCtlOf = std::make_unique<std::map<shelfKey, shelfCtl>>();
  draw::seq col;
  col.add([&](gui::Context& c) {
    draw::seq head;
    head.add(draw::text(u, "Transfers", vp.text, 12, gui::weight::Bold))
        .add(draw::hostText(u, shelfSubtitle(rows, totalUp, totalDown), vp.muted, 10, 0, 1))
        .add([](gui::Context& k) { return gui::Dimensions{{k.constraints.min.w, 0}, 0}; })
        .add([&](gui::Context& k) { return draw::button(u, u.xferClearBtn, "Clear", k); })
        .add([&](gui::Context& k) { return draw::button(u, u.xferCancelAllBtn, "Cancel all", k, vyrkit::ButtonSoftDanger); });
    return head.row(c, 8, 2);
  });
  if (u.xferPrioOpen) {
    col.add([&](gui::Context& c) {
      draw::seq menu;
      menu.add(draw::text(u, "Priority", vp.muted, 10))
          .add([&](gui::Context& k) { return draw::button(u, u.xferPrioHigh, "High", k); })
          .add([&](gui::Context& k) { return draw::button(u, u.xferPrioNorm, "Normal", k); })
          .add([&](gui::Context& k) { return draw::button(u, u.xferPrioLow, "Low", k); })
          .add([&](gui::Context& k) { return draw::button(u, u.xferPrioClose, "Close", k); });
      return menu.row(c, 6);
    });
  }
  if (lines.empty()) {
    col.add(draw::text(u, "Your uploads and downloads will appear here.", vp.muted, 10, gui::weight::Medium));
  } else {
    col.add([&](gui::Context& c) {
      return vyrkit::vyrList(u.th, u.xferList, int(lines.size()), [&](gui::Context& k, int i) {
        const shelfLine& l = lines[std::size_t(i)];
        const shelfKey key = l.g ? shelfKey{l.g->batch, nullptr} : shelfKey{0, l.row->ptr};
        shelfCtl& ctl = (*u.xferCtlOf)[key];
        const bool selected = !l.g && u.xferSel && u.xferSel->contains(l.row->ptr);
        gui::Context line = k.with({{k.constraints.max.w, 0}, k.constraints.max});
        // The line's own area (presses for selection and the priority menu)
        // lies beneath its buttons.
        gui::CallOp call;
        gui::Dimensions d;
        {
          gui::Macro m = gui::Macro::record(line.ops);
          d = gui::Inset{3, 0, 3, 0}.layout(line, [&](gui::Context& r) {
            draw::seq row;
            if (l.g) {
              const auto o = u.openBatches.find(l.g->batch);
              const bool open = o != u.openBatches.end() && o->second;
              row.add([&, open](gui::Context& b) { return draw::button(u, ctl.open, open ? "▾" : "▸", b); });
              const xferBatchText bt = xferBatchStatus(*l.g);
              row.add(draw::hostText(u, fmt::format("{}  ·  {}", bt.name, bt.status), vp.text, 11, 0, 1));
            } else {
              row.add(draw::hostText(u, (l.member ? "    " : "") + rowText(*l.row), selected ? vp.accent : vp.text, 11, 0, 1));
            }
            row.add([](gui::Context& b) { return gui::Dimensions{{b.constraints.min.w, 0}, 0}; });
            row.add([&](gui::Context& b) { return draw::button(u, ctl.cancel, "×", b); });
            return row.row(r, 8, l.g ? 2 : 1);
          });
          call = m.stop();
        }
        gui::pointerArea(line.ops, gui::RectF(gui::Rect::fromSize(d.size)), &ctl.tag,
                         uint16_t(gui::PointerKind::Press));
        call.add(line.ops);
        return d;
      }, c);
    });
  }
  return col.column(ctx, 6);
}

gui::Dimensions vyrDriveWorkspace(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  if (!u.driveProbed) {
    u.driveProbed = true;
    u.driveDrvOK = fuseInstalled();
    u.driveDrvHint = u.driveDrvOK ? std::string() : driveMissingText();
  }
  const std::string mount = app.driveMount();
  std::string msg;
  {
    std::lock_guard lk(app.mu);
    msg = app.files.driveMsg;
  }
  return vyrkit::vyrHomePanel(vp.surface, vp.line, 14, 16, ctx, [&](gui::Context& c) {
    draw::seq col;
    col.add(draw::text(u, "The remote folder as a drive", vp.text, 14, gui::weight::Bold));
    if (!u.driveDrvHint.empty()) col.add(draw::text(u, u.driveDrvHint, vp.warn, 10));
    col.add(draw::hostText(u, f.remotePath.empty() ? std::string("—") : f.remotePath, vp.muted, 11, 0, 1));
    col.add([&](gui::Context& k) {
      draw::seq row;
      if (mount.empty()) {
        row.add([&](gui::Context& b) { return draw::button(u, u.mountBtn, "Mount", b, vyrkit::ButtonPrimary); });
      } else {
        row.add([&](gui::Context& b) { return draw::button(u, u.drivePathBtn, mount, b); })
            .add([&](gui::Context& b) { return draw::button(u, u.driveOpenBtn, "Open folder", b); })
            .add([&](gui::Context& b) { return draw::button(u, u.unmountBtn, "Unmount", b, vyrkit::ButtonSoftDanger); });
      }
      return row.wrap(k, 8);
    });
    if (!msg.empty()) col.add(draw::text(u, base::displaySafe(msg), vp.muted, 10));
    return col.column(c, 10);
  });
}

void resolveDrop(ui& u, App& app) {
  if (!u.pendingDrop) return;
  osDrop d = std::move(*u.pendingDrop);
  u.pendingDrop.reset();
  bool live, noFiles;
  std::string remotePath;
  {
    std::lock_guard lk(app.mu);
    live = app.cli != nullptr;
    noFiles = app.hostNoFiles;
    remotePath = app.files.remotePath;
  }
  const dropRoadResult road = dropRoad(u.tab, u.ptrInView, u.remoteDND.hovered, u.localDND.hovered,
                                       u.remoteDND.hoverFolder, remotePath);
  if (road.road == roadLocalPane) {
    app.notePane(false, "Drop files on the remote pane to send them.");
    return;
  }
  if (!live) {
    app.notePane(true, "Files dropped, but the session is not connected — nothing was sent.");
    return;
  }
  if (noFiles) {
    app.notePane(true, "This session may not send files — the drop was not sent.");
    return;
  }
  // A drop onto the picture goes to the open remote folder until the host
  // can be asked for the folder under the pointer.
  app.logf("{} file(s) dropped — uploading to {}", d.paths.size(),
           road.dest.empty() ? std::string("the open remote folder") : road.dest);
  app.background([paths = std::move(d.paths), dest = road.dest](App& a) { a.armUploadBatchInto(dest, paths); });
}

}  // namespace viewerapp
