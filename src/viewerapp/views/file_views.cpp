// The transfer shelf of a session tab in its first form, and the routing of
// files dropped from the desktop. The panes are in file_pane.cpp, the Drive
// section in drive_view.cpp.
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

// One line of a row: direction, name and the transfer views' status text.
std::string rowText(const xferView& v) {
  const xferRowText t = xferRowLines(v, base::systemClock().now());
  std::string s = std::string(v.dir == xferUp ? "↑ " : "↓ ") + v.name;
  if (!t.status.empty()) s += "  ·  " + t.status;
  return s;
}

}  // namespace

// Puts together the heading, the priority choices while they are open, and then either a hint or
// the scrolling list. Clicks on the buttons are not read here; their state stays in u. The parts
// are lambdas that capture locals by reference, so they have to be laid out before this function
// returns, which its last statement does.
gui::Dimensions vyrTransferShelf(ui& u, const std::vector<xferView>& rows, const std::vector<shelfLine>& lines,
                                 std::int64_t totalUp, std::int64_t totalDown, bool side, gui::Context& ctx) {
  (void)side;
  const auto& vp = theme::viewerPalette();
  // Made on first use and kept in u, so a line finds the same button state again in the next
  // frame.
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
        // A batch line is keyed by its number and a null pointer, a row by 0 and its own pointer:
        // batch 7 gives {7, null}, its member rows {0, ptr}. Controls thus follow the transfer,
        // not the index, which shifts as lines come and go.
        const shelfKey key = l.g ? shelfKey{l.g->batch, nullptr} : shelfKey{0, l.row->ptr};
        // The first drawing of a line creates its entry. A std::map never moves its elements, so
        // the address of ctl.tag used below stays the same while other lines add theirs.
        shelfCtl& ctl = (*u.xferCtlOf)[key];
        const bool selected = !l.g && u.xferSel && u.xferSel->contains(l.row->ptr);
        gui::Context line = k.with({{k.constraints.max.w, 0}, k.constraints.max});
        // The line's own area (presses for selection and the priority menu)
        // lies beneath its buttons.
        gui::CallOp call;
        gui::Dimensions d;
        {
          // The line is recorded first because the press area needs its size, which is known only
          // after layout; the recording is replayed once the area is registered.
          gui::Macro m = gui::Macro::record(line.ops);
          d = gui::Inset{3, 0, 3, 0}.layout(line, [&](gui::Context& r) {
            draw::seq row;
            if (l.g) {
              // A batch without an entry counts as closed, and find adds none. The flag is
              // captured by value because it goes out of scope before the row is laid out.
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

void resolveDrop(ui& u, App& app) {
  if (!u.pendingDrop) return;
  // Every exit below consumes the drop. The reset is needed because a moved-from optional still
  // holds a value, and the next call would take it for a new drop.
  osDrop d = std::move(*u.pendingDrop);
  u.pendingDrop.reset();
  bool live, noFiles;
  std::string remotePath;
  {
    // The three values are copied under one lock so that they belong to the same moment; the
    // routing and the notes then work without it.
    std::lock_guard lk(app.mu);
    live = app.cli != nullptr;
    noFiles = app.hostNoFiles;
    remotePath = app.files.remotePath;
  }
  const dropRoadResult road = dropRoad(u.tab, u.ptrInView, u.remoteDND.hovered, u.localDND.hovered,
                                       u.remoteDND.hoverFolder, remotePath);
  // Tested before the connection, so a drop on the local pane gets this note even when the session
  // is offline.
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
  // The job owns its paths and folder, since d and road end with this call. The paths are moved
  // only here, after the log line has counted them.
  app.background([paths = std::move(d.paths), dest = road.dest](App& a) { a.armUploadBatchInto(dest, paths); });
}

}  // namespace viewerapp
