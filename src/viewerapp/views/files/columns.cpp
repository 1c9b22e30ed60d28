/*
 * Turns column widths stored in dp into pixel geometry for one frame, and pointer drags back into
 * dp. arrange records the available width that clamp later uses to limit a drag, so it has to run
 * first for that limit to apply. Its layout also decides where grips lie and whether the NAME
 * header must show the sort.
 */
#include "viewerapp/views/files/columns.hpp"

#include <algorithm>

#include "uitext/uitext.hpp"

namespace viewerapp {

namespace {

float perDp(const gui::Metric& m) { return m.pxPerDp > 0 ? m.pxPerDp : 1.f; }

}  // namespace

fileLayout fileColumns::arrange(int availPx, const gui::Metric& m) {
  avail = availPx;
  fileLayout l;
  l.Icon = m.dp(kGlyphColumnDp);
  const int minName = m.dp(kNameMinDp);
  int rest = availPx - l.Icon;
  for (int i : {colSize, colDate, colType}) {
    const int w = m.dp(float(W[std::size_t(i)]));
    // With 400 px at 1 px per dp, 362 remain after the glyph; SIZE leaves 274 and DATE 150, but
    // TYPE would leave 78, under 116, so it is hidden.
    if (rest - w < minName) break;
    l.W[std::size_t(i)] = w;
    rest -= w;
  }
  l.Name = std::max(rest, 0);
  return l;
}

int fileColumns::clamp(int i, int widthDp, const gui::Metric& m) const {
  int w = std::clamp(widthDp, kColumnMinDp, kColumnMaxDp);
  if (avail >= 1) {
    int room = avail - m.dp(kGlyphColumnDp) - m.dp(kNameMinDp);
    for (int k = 0; k < 3; ++k)
      if (k != i) room -= m.dp(float(W[std::size_t(k)]));
    if (room < m.dp(float(w)) && m.pxPerDp > 0) w = int(float(room) / m.pxPerDp);
  }
  // The minimum wins over the room: if only 34 dp are left, the result is still 46.
  return std::max(w, kColumnMinDp);
}

void fileColumns::gripPress(int i, float x) {
  held = i;
  startX = x;
  startW = W[std::size_t(i)];
}

void fileColumns::gripDrag(int i, float x, const gui::Metric& m) {
  if (i != held) return;
  // Measured from the press, not the last move, so rounding does not add up.
  W[std::size_t(i)] = clamp(i, startW + int((startX - x) / perDp(m)), m);
}

std::array<int, 3> columnWidthsFrom(const std::vector<int>& stored) {
  std::array<int, 3> w = kColumnDefaults;
  if (stored.size() != 3) return w;
  for (std::size_t i = 0; i < 3; ++i)
    if (stored[i] >= kColumnMinDp && stored[i] <= kColumnMaxDp) w[i] = stored[i];
  return w;
}

std::vector<gripSpan> gripSpans(const fileLayout& l, const gui::Metric& m) {
  std::vector<gripSpan> out;
  const int half = m.dp(kGripHalfDp);
  int x = l.Icon + l.Name;
  for (int i : {colType, colDate, colSize}) {
    if (!l.Shown(i)) continue;
    out.push_back({i, x - half, x + half});
    x += l.W[std::size_t(i)];
  }
  return out;
}

std::string nameHeaderLabel(paneSort s, const fileLayout& l) {
  const char* word = nullptr;
  int col = -1;
  switch (s.key) {
    case sortBySize: word = "SIZE", col = colSize; break;
    case sortByDate: word = "DATE", col = colDate; break;
    case sortByType: word = "TYPE", col = colType; break;
    default: return "NAME";
  }
  if (l.Shown(col)) return "NAME";
  return std::string(uitext::T("NAME \u00b7 ")) + std::string(uitext::T(word)) + (s.asc ? " \u25b2" : " \u25bc");
}

paneSort headerClick(paneSort s, int key) {
  if (key == s.key) return {key, !s.asc};
  return {key, key == sortByName || key == sortByType};
}

}  // namespace viewerapp
