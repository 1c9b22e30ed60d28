#pragma once
// Rows dragged from one file pane to the other: the payload that travels
// with the drag and its two MIME types, which rows a drag carries, the
// preview's text, the folder row a drop lands on, the transfer a drop
// starts, and the pane's automatic scrolling while something is dragged
// over it. Pure: the pane view (paneDND) does the toolkit's part.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "gui/metric.hpp"
#include "viewerapp/views/files/selection.hpp"
#include "wire/msg.hpp"

namespace viewerapp {

// The local pane offers its rows as the first type and accepts the second;
// the remote pane the other way round, so no pane accepts its own rows.
inline constexpr std::string_view kLocalRowsMime = "application/x-vyr-local-rows";
inline constexpr std::string_view kRemoteRowsMime = "application/x-vyr-remote-rows";
inline std::string_view paneOffers(bool remote) { return remote ? kRemoteRowsMime : kLocalRowsMime; }
inline std::string_view paneAccepts(bool remote) { return remote ? kLocalRowsMime : kRemoteRowsMime; }

// What a drag carries: full local paths from the local pane, listing rows
// from the remote pane; or, for selected rows, the number of the pick the
// window keeps for them (pick). Written as compact JSON, each list left out
// when empty, the number when 0.
struct paneDragData {
  std::vector<std::string> paths;
  std::vector<wire::DirEntry> entries;
  std::int64_t pick = 0;
  bool operator==(const paneDragData&) const = default;
};
// Fails when a path or a name is not valid UTF-8: such a drag offers
// nothing rather than a mangled path.
base::Result<std::string> encodePaneDrag(const paneDragData& d);
base::Result<paneDragData> decodePaneDrag(std::string_view json);

// The rows a drag of visible row i carries: every selected visible row in
// display order when row i is selected, else row i alone.
std::vector<wire::DirEntry> dragRows(std::span<const wire::DirEntry> rows, std::size_t i, const nameSel& selection,
                                     const dirList& listing = {});

// The payload of those rows: full local paths (the folder joined with each
// name; the bare name in the top list) or the remote rows themselves.
paneDragData dragPayload(bool remote, std::string_view folder, std::span<const wire::DirEntry> carried);

// The preview under the pointer: the row's name (display-safe, drawn as it
// is) or "%d files" (looked up, then filled) for more than one row.
std::string dragPreviewText(std::span<const wire::DirEntry> carried);
// The same for count rows, of which name is the one dragged.
std::string dragPreviewText(std::size_t count, std::string_view name);

// The visible folder row named hoverFolder that a drop lands in, -1 for
// none (no folder hovered, or it is no longer shown).
int dropTargetRow(std::span<const wire::DirEntry> rows, std::string_view hoverFolder);

// The transfer a drop on a pane starts: local paths dropped on the remote
// pane are uploaded, remote rows dropped on the local pane downloaded, into
// the target folder row or (dest empty) the pane's open folder. A payload
// of the pane's own kind starts nothing.
struct paneDropPlan {
  enum Kind { none, upload, download } kind = none;
  std::string dest;  // empty: the open folder of the target pane
  std::vector<std::string> paths;
  std::vector<wire::DirEntry> entries;
};
paneDropPlan planPaneDrop(bool remotePane, const paneDragData& d, int target, std::span<const wire::DirEntry> rows,
                          std::string_view paneFolder);
// Where a drop on a pane goes: the target folder row in the pane's folder,
// empty for none (the pane's open folder).
std::string dropDest(bool remotePane, int target, std::span<const wire::DirEntry> rows, std::string_view paneFolder);

// How far a drag event at y px from the pane's top scrolls its rows in a
// pane heightPx tall: up (negative) between 96 and 160 dp from the top,
// faster nearer 96; down within 48 dp of the bottom, faster deeper; else 0.
int dragAutoScroll(float y, float heightPx, const gui::Metric& m);

}  // namespace viewerapp
