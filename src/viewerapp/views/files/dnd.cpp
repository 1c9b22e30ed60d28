/*
 * Turns a drag between the two file panes into a transfer through pure functions that keep no
 * state. On the dragging side, the carried rows become a payload, which is checked and written as
 * JSON. On the receiving side, that text is read back, the hovered folder name is matched to a
 * row, and a plan is made from the pane's side and the payload.
 */
#include "viewerapp/views/files/dnd.hpp"

#include "base/json.hpp"
#include "base/strings.hpp"
#include "transfer/localpath.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/files/remotepath.hpp"
#include "viewerapp/files/shown_name.hpp"

namespace viewerapp {

void to_json(base::JsonWriter& w, const paneDragData& d) {
  w.opt("paths", d.paths);
  w.opt("entries", d.entries);
  if (d.pick != 0) w.opt("pick", d.pick);
}

void from_json(base::JsonReader& r, paneDragData& d) {
  r.get("paths", d.paths);
  r.get("entries", d.entries);
  r.get("pick", d.pick);
}

base::Result<std::string> encodePaneDrag(const paneDragData& d) {
  // JSON text is Unicode, while a local file name may hold other bytes, so one bad path refuses
  // the whole drag.
  for (const auto& p : d.paths)
    if (!base::validUtf8(p)) return base::fail("drag: a path is not valid UTF-8");
  for (const auto& e : d.entries)
    if (!base::validUtf8(e.Name)) return base::fail("drag: a name is not valid UTF-8");
  return base::encodeJson(d);
}

base::Result<paneDragData> decodePaneDrag(std::string_view json) {
  // The payload comes from this window's other pane; a whole large folder
  // selected and dragged passes the usual 1 MiB limit of a message.
  base::JsonLimits limits;
  // The same 64 MiB as kPayloadLimit in dnd_view.cpp, so a payload that was read whole is not then
  // refused here for its size.
  limits.maxBytes = std::size_t(64) << 20;
  return base::decodeJson<paneDragData>(json, limits);
}

std::vector<wire::DirEntry> dragRows(std::span<const wire::DirEntry> rows, std::size_t i, const nameSel& selection,
                                     const dirList& listing) {
  if (i >= rows.size()) return {};
  // With a and c selected out of a, b, c, dragging c carries a and c, while dragging b carries b
  // alone.
  if (!selection.contains(rows[i], listing)) return {rows[i]};
  std::vector<wire::DirEntry> out;
  for (const auto& e : rows)
    if (selection.contains(e, listing)) out.push_back(e);
  return out;
}

paneDragData dragPayload(bool remote, std::string_view folder, std::span<const wire::DirEntry> carried) {
  paneDragData d;
  if (remote) {
    // The folder is not sent with remote rows: the drop supplies it when the download starts.
    d.entries.assign(carried.begin(), carried.end());
    return d;
  }
  for (const auto& e : carried) d.paths.push_back(folder.empty() ? e.Name : transfer::joinPath(folder, e.Name));
  return d;
}

std::string dragPreviewText(std::span<const wire::DirEntry> carried) {
  return dragPreviewText(carried.size(), carried.empty() ? std::string_view() : carried.front().Name);
}

std::string dragPreviewText(std::size_t count, std::string_view name) {
  if (count > 1) return uitext::FillGrouped(uitext::T("%d files"), {std::int64_t(count)});
  return count == 0 ? std::string() : shownRowName(name, base::kDisplayMaxChars);
}

int dropTargetRow(std::span<const wire::DirEntry> rows, std::string_view hoverFolder) {
  if (hoverFolder.empty()) return -1;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].IsDir && rows[i].Name == hoverFolder) return int(i);
  return -1;
}

std::string dropDest(bool remotePane, int target, std::span<const wire::DirEntry> rows, std::string_view paneFolder) {
  // An empty result also covers a target past the end; paneDropTransfers then puts the pane's open
  // folder in its place.
  if (target < 0 || std::size_t(target) >= rows.size()) return {};
  const std::string& name = rows[std::size_t(target)].Name;
  if (remotePane) return remoteJoin(paneFolder, name);
  return paneFolder.empty() ? name : transfer::joinPath(paneFolder, name);
}

paneDropPlan planPaneDrop(bool remotePane, const paneDragData& d, int target, std::span<const wire::DirEntry> rows,
                          std::string_view paneFolder) {
  paneDropPlan p;
  // The pane's side picks the list that counts. A payload holding only a pick number plans nothing
  // here; paneDropTransfers handles it earlier.
  if (remotePane && !d.paths.empty()) {
    p.kind = paneDropPlan::upload;
    p.paths = d.paths;
  } else if (!remotePane && !d.entries.empty()) {
    p.kind = paneDropPlan::download;
    p.entries = d.entries;
  } else {
    return p;
  }
  p.dest = dropDest(remotePane, target, rows, paneFolder);
  return p;
}

int dragAutoScroll(float y, float heightPx, const gui::Metric& m) {
  // At 1 px per dp, y = 100 gives -(2 + 60 / 3) = -22. This band is tested first, so it wins where
  // a short pane makes the two overlap.
  if (y > m.dpf(96) && y < m.dpf(160)) return -int(m.dpf(2) + (m.dpf(160) - y) / 3);
  if (y > heightPx - m.dpf(48)) return int(m.dpf(2) + (y - (heightPx - m.dpf(48))) / 3);
  return 0;
}

}  // namespace viewerapp
