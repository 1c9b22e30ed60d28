/*
 * Works out what the transfer pill shows and where it sits. xferPillUpdate builds a frame's text
 * and fill from the rows and tallies, and xferPillDest may then extend that text. place stores the
 * drawn corner in origin, from which dragTo measures, so a frame's drag events are handled before
 * place runs.
 */
#include "viewerapp/views/files/pill.hpp"

#include "viewerapp/files/remotepath.hpp"
#include "viewerapp/files/shown_name.hpp"

#include <algorithm>
#include <cmath>

#include "base/strings.hpp"

namespace viewerapp {

pillFill xferPillFill(std::span<const xferView> views, std::span<const batchTally> tallies) {
  double size = 0, moved = 0;
  bool any = false;
  for (const batchTally& t : tallies) {
    if (t.waiting <= 0) continue;
    any = true;
    size += double(t.waitingBytes);
  }
  for (const xferView& v : views) {
    if (v.finished()) continue;
    any = true;
    // One unfinished row of unknown size leaves no usable total, so the sums so far are dropped.
    // With known sizes, a row at 50 of 100 bytes plus 100 waiting bytes gives 50 / 200 = 0.25.
    if (v.size <= 0) return {false, 0};
    size += double(v.size);
    moved += double(std::min(v.size, std::max<std::int64_t>(v.done, 0)));
  }
  if (!any) return {true, 1};
  if (size < 1) return {false, 0};
  return {true, float(moved / size)};
}

void xferPill::press(gui::PointF at) {
  grab = at;
  held = false;
}

void xferPill::dragTo(gui::PointF at, int slopPx) {
  const float dx = at.x - grab.x, dy = at.y - grab.y;
  if (!held) {
    if (dx * dx + dy * dy <= float(slopPx) * float(slopPx)) return;
    held = true;
  }
  // Set from origin, not added to pos: the pointer is local to the pill as last drawn, so several
  // events in one frame must not accumulate.
  pos = {origin.x + dx, origin.y + dy};
  moved = true;
}

gui::Point xferPill::place(gui::Size pill, gui::Size area, int marginPx) {
  const int freeW = area.w - pill.w, freeH = area.h - pill.h;
  if (!moved) pos = {float(freeW / 2), float(freeH - marginPx)};
  // A pill larger than the area sits at 0.
  const float x = std::clamp(pos.x, 0.f, float(std::max(freeW, 0)));
  const float y = std::clamp(pos.y, 0.f, float(std::max(freeH, 0)));
  // The clamped corner keeps its fraction for the next drag; only the returned point is truncated.
  pos = origin = {x, y};
  return {int(std::trunc(x)), int(std::trunc(y))};
}

pillFrame xferPillUpdate(std::span<const xferView> views, std::int64_t totalUp, std::int64_t totalDown,
                         bool connected, gui::Time now, gui::Time& quietUntil, std::span<const batchTally> tallies) {
  pillFrame f;
  if (!connected) return f;
  const bool busy = xfersBusy(views, tallies);
  if (busy) {
    f.text = "\u21c5  " + shelfSubtitle(views, totalUp, totalDown, tallies);
    // Pushed forward in each busy frame, so the linger counts from the last busy one.
    quietUntil = now + std::chrono::duration_cast<gui::Time::duration>(kPillLinger);
    f.fill = xferPillFill(views, tallies);
  } else if (now < quietUntil) {
    f.text = "\u2713  " + shelfSubtitle(views, totalUp, totalDown, tallies);
    f.fill = {true, 1};
    f.redrawAt = quietUntil;
  }
  return f;
}

std::optional<gui::Time> xferPillDest(std::string& text, const std::string& dropDest, gui::Time dropDestAt,
                                      gui::Time now) {
  if (text.empty() || dropDest.empty() || dropDestAt == gui::Time{}) return std::nullopt;
  const gui::Time until = dropDestAt + std::chrono::duration_cast<gui::Time::duration>(kPillDestFor);
  if (!(now < until)) return std::nullopt;
  text += "  \u2192  " + shownPath(dropDest, remoteSep(dropDest), base::kDisplayMaxChars);
  return until;
}

}  // namespace viewerapp
