// Rows dragged from one file pane to the other: the pane's drag-and-drop
// state (its draggables, drop area and hover), the payload a dragged row
// offers, the preview under the pointer, the rings of drop targets, and the
// transfer a drop starts. The decisions themselves (payload, carried rows,
// target row, plan, auto-scroll) are in dnd.cpp.
#include <algorithm>

#include "base/strings.hpp"
#include "gui/input.hpp"
#include "theme/palettes.hpp"
#include "viewerapp/views/files/pane_view.hpp"
#include "vyrkit/vyr_components.hpp"

namespace viewerapp {

namespace {

// A payload larger than this is not read (a drag carries names or paths,
// never file contents).
constexpr std::size_t kPayloadLimit = std::size_t(64) << 20;

}  // namespace

void paneDND::syncPane(bool remote, int rows) {
  offer = std::string(paneOffers(remote));
  accept = std::string(paneAccepts(remote));
  const std::size_t n = std::size_t(std::max(rows, 0));
  if (drags.size() != n) {
    drags.setRows(n);
    rowDrop.reset(n);
  }
  drags.each([&](gui::Draggable& d) { d.mime = offer; });
}

bool paneDND::dragging() const {
  return drags.any([](const gui::Draggable& d) { return d.dragging(); });
}

void paneDND::settle() {
  // A drag released in the last frame still waits for its target's
  // request in this one: its row stays grabbed one frame longer.
  const bool now = dragging();
  if (!now && !dragSeen) grabbed.clear();
  dragSeen = now;
}

void paneDND::dropArea(gui::Context& ctx, gui::Size size) {
  const gui::RectF r(gui::Rect::fromSize(size));
  const std::string_view types[] = {accept, offer};
  gui::dropTarget(ctx.ops, r, &menuTag, types);
  gui::pointerArea(ctx.ops, r, &menuTag, gui::PointerKind::Enter | gui::PointerKind::Leave, true);
}

paneDND::dropped paneDND::takeDrop(std::span<const wire::DirEntry> rows, int dragHotSide, gui::Size paneSize,
                                   gui::ListState& list, gui::Context& ctx) {
  dropped out;
  for (const auto& e : ctx.pointerEvents(&menuTag, gui::PointerKind::Enter | gui::PointerKind::Leave)) {
    if (e.kind == gui::PointerKind::Enter) hovered = true;
    if (e.kind == gui::PointerKind::Leave) hovered = false;
  }
  for (const gui::TransferEvent& t : ctx.transferEvents(&menuTag)) {
    if (out.ok) break;  // reading stops at a drop
    if (t.kind == gui::TransferEvent::Over) {
      // The pane under the pointer scrolls while something is dragged over
      // it, its own rows included.
      if (dragHotSide == 0 && !dragging()) continue;
      if (const int dy = dragAutoScroll(t.pos.y, float(paneSize.h), ctx.metric); dy != 0) {
        list.scrollBy(float(dy));
        ctx.invalidate();
      }
      continue;
    }
    if (t.mime != accept) continue;
    switch (t.kind) {
      case gui::TransferEvent::Initiate: offered = true; break;
      case gui::TransferEvent::Cancel:
        offered = false;
        hoverFolder.clear();
        break;
      case gui::TransferEvent::Data: {
        // Only the payload of a drag this window announced is taken: the
        // other pane's rows, never bytes that merely claim the type.
        if (!offered || !t.stream) continue;
        auto bytes = gui::readAll(*t.stream, kPayloadLimit);
        if (!bytes) continue;
        auto d = decodePaneDrag(*bytes);
        if (!d) continue;
        out.paths = std::move(d->paths);
        out.entries = std::move(d->entries);
        out.pick = d->pick;
        out.target = dropTargetRow(rows, hoverFolder);
        out.ok = true;
        offered = false;
        hoverFolder.clear();
        break;
      }
      default: break;
    }
  }
  return out;
}

void paneDND::trackFolderRow(int i, const std::string& name, gui::Context& ctx) {
  if (i < 0 || std::size_t(i) >= rowDrop.size()) return;
  for (const auto& e : ctx.pointerEvents(&rowDrop[std::size_t(i)], gui::PointerKind::Enter | gui::PointerKind::Leave)) {
    if (e.kind == gui::PointerKind::Enter)
      hoverFolder = name;
    else if (hoverFolder == name)
      hoverFolder.clear();
  }
}

// ---- The pane's part.

void paneDragRows(ui& u, paneRefs& p, const std::string& folder, const dirList& rows, const dirList& listing,
                  const rowWindow& w, gui::Context& ctx) {
  paneDND& dnd = p.dnd;
  for (int i = w.first; i < w.last; ++i) {
    gui::Draggable& d = dnd.drags[std::size_t(i)];
    d.slopPx = ctx.metric.dpf(6);
    const wire::DirEntry& e = rows[std::size_t(i)];
    const auto m = d.requested(ctx);
    if (d.dragging() && dnd.grabbed.empty()) dnd.grabbed = e.Name;
    if (m) {
      // A listing that changed under the drag puts another row here: it
      // offers nothing, and the drop starts nothing.
      if (e.Name != dnd.grabbed) continue;
      paneDragData data;
      if (p.sel.contains(e, listing)) {
        // Every selected row shown goes with it: the window keeps them as
        // the pane has them and the drag names them by number, so neither
        // this frame nor the drop's walks them.
        u.dragPick = std::make_shared<const heldPick>(
            heldPick{++u.dragPickSeq, p.remote, folder, rowPick{rows, p.sel, listing, 0}});
        data.pick = u.dragPick->id;
      } else if (p.remote) {
        data.entries = {e};
      } else if (auto path = localPanePath(folder, e.Name)) {
        data.paths = {std::move(*path)};
      }
      if (auto json = encodePaneDrag(data)) d.offer(ctx, *m, gui::bytesStream(std::move(*json)));
    }
    if (d.dragging()) u.dragSideSet = p.remote ? 2 : 1;
  }
  dnd.settle();
  // Rows kept for a drag of a folder the pane left are let go of: a big
  // listing is not held for a drop that can no longer come.
  if (u.dragPick && u.dragPick->remote == p.remote && u.dragPick->folder != folder && !dnd.dragging())
    u.dragPick.reset();
}

gui::Dimensions paneDragPreview(ui& u, paneRefs& p, const dirList& rows, std::size_t i, const dirList& listing,
                                gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  if (i >= rows.size()) return {};
  const wire::DirEntry& e = rows[i];
  const std::size_t n = p.sel.contains(e, listing) ? paneSelCount(p.st, rows, p.sel, listing).rows : 1;
  const std::string text = dragPreviewText(n, e.Name);
  return vyrkit::vyrHomePanel(vp.accent.withAlpha(216), gui::Color{}, 8, 6, ctx, [&](gui::Context& c) {
    return vyrkit::vyrLabelOne(u.th, text, gui::Color::rgb(0xffffff), gui::weight::Bold, 10).verbatim()(c);
  });
}

void paneRing(gui::Size size, float radiusDp, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const float bw = ctx.metric.dpf(2);
  gui::Path outline;
  outline.rrect({{bw / 2, bw / 2}, {float(size.w) - bw / 2, float(size.h) - bw / 2}},
                gui::Radii::all(ctx.metric.dpf(radiusDp)));
  gui::StrokeStyle st;
  st.width = bw;
  gui::stroke(ctx.ops, outline, st, vp.accent);
}

void paneDropTransfers(ui& u, paneRefs& p, fileOps& ops, const paneDND::dropped& d,
                       std::span<const wire::DirEntry> rows, const std::string& folder,
                       const std::string& otherFolder) {
  if (!d.ok) return;
  if (d.pick != 0) {
    // Selected rows of the other pane, as the window kept them for this
    // drag: picked out where the transfer starts, whatever their number.
    const auto held = std::exchange(u.dragPick, nullptr);
    if (!held || held->id != d.pick || held->remote == p.remote) return;
    std::string dest = dropDest(p.remote, d.target, rows, folder);
    if (dest.empty()) dest = folder;
    if (p.remote)
      ops.uploadPicked(std::move(dest), held->folder, held->pick);
    else
      ops.downloadPicked(held->folder, std::move(dest), held->pick);
    return;
  }
  paneDragData data{d.paths, d.entries};
  paneDropPlan plan = planPaneDrop(p.remote, data, d.target, rows, folder);
  // Not on a folder row: the pane's folder as this frame shows it.
  std::string dest = plan.dest.empty() ? folder : plan.dest;
  switch (plan.kind) {
    case paneDropPlan::upload: {
      // Paths from this window's own local pane: whole paths only.
      std::erase_if(plan.paths, [](const std::string& s) { return s.empty() || s.front() != '/'; });
      if (!plan.paths.empty()) ops.upload(std::move(dest), std::move(plan.paths));
      break;
    }
    // The rows come from the remote pane's folder, as this frame shows it.
    case paneDropPlan::download: ops.download(otherFolder, std::move(dest), std::move(plan.entries)); break;
    case paneDropPlan::none: break;
  }
}

}  // namespace viewerapp
