// The Files section of a session tab: two file panes (this computer and the
// remote one), stacked or side by side, with the transfer bridge between
// them and, when the shelf sits at the bottom, the transfer shelf under
// them. One pane, per frame: its visible rows, the clicks and presses on its
// rows, its keys, header and grips, then its card with the title band, path
// bar, toolbar, note, suggestions and list, an overlay that opens and closes
// the row menu, and the menu itself.
#include "viewerapp/views/files/pane_view.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "gui/input.hpp"
#include "theme/palettes.hpp"
#include "uiicon/uiicon.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/files/panes.hpp"
#include "viewerapp/files/remotepath.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "viewerapp/files/shown_name.hpp"
#include "viewerapp/views/views.hpp"
#include "vyrkit/human_text.hpp"
#include "vyrkit/shared_draw.hpp"
#include "vyrkit/vyr_list.hpp"

namespace viewerapp {

fileOps& fileOpsOf(ui& u, App& app) {
  if (u.fileSeam) return *u.fileSeam;
  u.appOps.bind(app);
  return u.appOps;
}

paneRefs paneOf(ui& u, bool remote) {
  if (remote)
    return {true,          u.remoteRows,   u.remoteList,   u.remoteSel,     u.remoteAnchor,   u.remoteSort,
            u.remoteVis,   u.remoteCols,   u.remoteHdrBtns, u.remotePathEd, u.remoteGoBtn,    u.lastRemotePath,
            u.remoteCrumbs, u.remoteKeys,  u.remoteFilterEd, u.remotePane,  u.remoteUpBtn,    u.refreshRem,
            u.remoteAllBtn, u.remoteNewBtn, u.hiddenBtns[1], u.remoteDelBtn, u.remoteRenBtn,  u.remoteSugBtns,
            u.remoteDND};
  return {false,        u.localRows,   u.localList,    u.localSel,     u.localAnchor,   u.localSort,
          u.localVis,   u.localCols,   u.localHdrBtns, u.localPathEd,  u.localGoBtn,    u.lastLocalPath,
          u.localCrumbs, u.localKeys,  u.localFilterEd, u.localPane,   u.localUpBtn,    u.refreshLocal,
          u.localAllBtn, u.localNewBtn, u.hiddenBtns[0], u.localDelBtn, u.localRenBtn,  u.localSugBtns,
          u.localDND};
}

rowWindow paneRowWindow(int rows, int shownFirst, int shownCount) {
  if (rows <= 256) return {0, rows};
  const int first = std::clamp(shownFirst - 32, 0, rows);
  const int last = std::clamp(shownFirst + shownCount + 32, first, rows);
  return {first, last};
}

void rowClickSelect(std::span<const wire::DirEntry> rows, int i, gui::Mods mods, nameSel& sel, int& anchor) {
  const int n = int(rows.size());
  if (i < 0 || i >= n) return;
  const std::string& name = rows[std::size_t(i)].Name;
  if ((mods & gui::ModShift) && anchor >= 0 && anchor < n) {
    sel.clear();
    for (int k = std::min(anchor, i); k <= std::max(anchor, i); ++k) sel.insert(rows[std::size_t(k)].Name);
    return;
  }
  if (mods & (gui::ModCtrl | gui::ModSuper)) {
    if (!sel.erase(name)) sel.insert(name);
    anchor = i;
    return;
  }
  sel.clear();
  sel.insert(name);
  anchor = i;
}

namespace {
// From this many rows a pane that leaves them hands the freed memory back.
constexpr std::size_t kBigRowCount = 4096;

// What a low tab gives a pane, and what gives way first. The heights in dp
// of a pane's parts: a row, the title band with its divider, the path row,
// the toolbar, the column header with its divider, the list's own margins,
// and the slim line that stands for the title band and the path row in a
// low pane.
constexpr int kRowDp = 44;
constexpr int kBandDp = 60;
constexpr int kPathDp = 44;
constexpr int kToolsDp = 42;
constexpr int kColumnsDp = 29;
constexpr int kListDp = 8;
constexpr int kSlimDp = 34;
// The rows a pane shows at least, where the tab leaves room for them.
constexpr int kHandfulRows = 3;
// A pane's narrowest width side by side, the bridge's width between them
// and its height between stacked panes (a compact one), with their gaps.
constexpr int kPaneMinWDp = 288;
constexpr int kBridgeWDp = 86;
constexpr int kBridgeDp = 73 + 14;
constexpr int kCompactBridgeDp = 52 + 14;

// The parts a pane shows at its height: all of them; a slim line in place
// of the title band; or, lower still, the slim line (which names the
// folder) with the toolbar and the rows alone.
enum class paneFit { full, slim, tight };
int fitHeaderDp(paneFit f) {
  switch (f) {
    case paneFit::full: return kBandDp + kPathDp + kToolsDp + kColumnsDp + kListDp;
    case paneFit::slim: return kSlimDp + kPathDp + kToolsDp + kColumnsDp + kListDp;
    case paneFit::tight: return kSlimDp + kToolsDp + kListDp;
  }
  return 0;
}
// The fullest form that shows a handful of rows in h dp; the tightest when
// none does.
paneFit fitFor(int hDp) {
  for (paneFit f : {paneFit::full, paneFit::slim})
    if (hDp >= fitHeaderDp(f) + kHandfulRows * kRowDp) return f;
  return paneFit::tight;
}
// The height a pane needs to show n rows in its fullest form.
int paneNeedDp(int rows) { return fitHeaderDp(paneFit::full) + rows * kRowDp; }

// A count with its thousands grouped as the language writes them.
std::string groupedCount(std::uint64_t n) { return uitext::Grouped(static_cast<std::int64_t>(n)); }

// A looked-up format with its "%d" filled by the grouped count.
std::string withCount(std::string_view format, std::uint64_t n) {
  std::string f(format);
  const auto at = f.find("%d");
  if (at != std::string::npos) f.replace(at, 2, groupedCount(n));
  return f;
}

// "%d ITEMS" as the language has it, with the count.
std::string itemsText(std::size_t n) { return withCount(uitext::T("%d ITEMS"), n); }

// A chip's text, followed by how many entries of the folder its listing
// left out, when it left some out: the rows counted are not the folder's.
std::string withNotListed(std::string s, std::size_t notListed) {
  if (notListed > 0) s += " \u00b7 " + withCount(uitext::T("%d not listed"), notListed);
  return s;
}

// The chip of a selection: "%d / %d · size".
std::string selectedText(std::size_t selected, std::size_t rows, std::int64_t bytes, std::size_t notListed) {
  return withNotListed(
      fmt::format("{} / {} \u00b7 {}", groupedCount(selected), groupedCount(rows), vyrkit::humanSize(bytes)),
      notListed);
}

// The status chip: its text (empty: none) and its colour.
struct statusChip {
  std::string text;
  gui::Color ink;
};
statusChip chipOf(bool loading, bool failed, std::size_t rows, const selCount& count, std::size_t notListed) {
  const auto& hp = theme::homePalette();
  if (loading) return {std::string(uitext::T("SYNCING")), hp.homeAccent};
  if (count.rows > 0) return {selectedText(count.rows, rows, count.bytes, notListed), hp.homeGold};
  // A folder that could not be listed has no count to show.
  if (failed) return {std::string(), hp.homeMuted};
  return {withNotListed(itemsText(rows), notListed), hp.homeMuted};
}

}  // namespace

selCount countSelected(std::span<const wire::DirEntry> rows, const nameSel& sel, const dirList& listing) {
  selCount c;
  if (sel.empty()) return c;
  for (const auto& e : rows) {
    if (!sel.contains(e, listing)) continue;
    ++c.rows;
    if (!e.IsDir) c.bytes += std::max<std::int64_t>(e.Size, 0);
  }
  return c;
}

std::string paneChipText(std::span<const wire::DirEntry> rows, const nameSel& sel, bool loading,
                         std::size_t notListed) {
  return chipOf(loading, false, rows.size(), countSelected(rows, sel), notListed).text;
}

const selCount& paneSelCount(filePaneState& st, const dirList& rows, const nameSel& sel, const dirList& listing) {
  if (!st.countRows.sameAs(rows) || st.countStamp != sel.stamp()) {
    const wholeRows* all = sel.whole();
    if (all && all->shown.sameAs(rows)) {
      // The rows Select all took: all of them, less those taken out since
      // (names added beside them are not among these rows).
      selCount c;
      c.rows = rows.size();
      c.bytes = rows.fileBytes();
      for (const auto& name : sel.removed()) {
        const wire::DirEntry* e = all->find(name);
        if (!e) continue;
        --c.rows;
        if (!e->IsDir) c.bytes -= std::max<std::int64_t>(e->Size, 0);
      }
      st.count = c;
    } else {
      st.count = countSelected(rows, sel, listing);
    }
    st.countRows = rows;
    st.countStamp = sel.stamp();
  }
  return st.count;
}

void pruneSelection(nameSel& sel, std::span<const wire::DirEntry> rows) {
  if (sel.empty()) return;
  std::unordered_set<std::string_view> listed;
  listed.reserve(rows.size());
  for (const auto& e : rows) listed.insert(e.Name);
  sel.eraseIf([&](const std::string& n) { return !listed.contains(n); });
}

gui::Point rowMenuPlace(gui::PointF at, gui::Size card, gui::Size pane) {
  int x = int(at.x), y = int(at.y);
  if (x + card.w > pane.w) x = pane.w - card.w;
  if (y + card.h > pane.h) y = pane.h - card.h;
  return {std::max(x, 0), std::max(y, 0)};
}

namespace {

// The last element of a path of either machine.
std::string lastElement(std::string_view p) {
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
  const auto at = p.find_last_of("/\\");
  return std::string(at == std::string_view::npos ? p : p.substr(at + 1));
}

struct paneArgs {
  bool remote;
  std::string title, subtitle;
  const std::string& folder;
  const std::string& err;
  const std::string& note;
  bool loading;
  const dirList& entries;
  const dirList& listing;  // the listing the entries come from, in name order
  std::int64_t listVer;
  const std::vector<std::string>& sugs;
  const std::string& otherFolder;  // the other pane's folder
};

// The title band: icon tile, title and subtitle, status chip.
gui::Dimensions titleBand(ui& u, const paneArgs& a, std::span<const wire::DirEntry> rows, const selCount& count,
                          gui::Context& ctx) {
  const auto& hp = theme::homePalette();
  const gui::Color tone = a.remote ? hp.homeGold : hp.homeAccent;
  const auto [chip, chipInk] = chipOf(a.loading, !a.err.empty(), rows.size(), count, a.entries.notShown());
  return gui::Inset{11, 10, 9, 10}.layout(ctx, [&](gui::Context& c) {
    draw::seq row;
    row.add([&](gui::Context& k) {
      return vyrkit::vyrHomePanel(tone.withAlpha(28), gui::Color{}, 8, 10, k, [&](gui::Context& i) {
        return uiicon::Draw(i, a.remote ? uiicon::iconNetwork : uiicon::iconMonitor, tone, 19);
      });
    });
    row.flex(1, [&](gui::Context& k) {
      draw::seq col;
      col.add(vyrkit::vyrKicker(u.th, a.title));
      col.add(vyrkit::vyrLabelOne(u.th, a.subtitle, hp.homeText, gui::weight::Bold, 15).verbatim());
      return col.column(k, 2);
    });
    if (!chip.empty())
      row.add([&](gui::Context& k) {
        return vyrkit::vyrHomePanel(chipInk.withAlpha(18), gui::Color{}, 8, 7, k, [&](gui::Context& i) {
          return vyrkit::vyrLabelOne(u.th, std::string(chip), chipInk, gui::weight::Bold, 8).verbatim()(i);
        });
      });
    return row.row(c, 10);
  });
}

// The slim line of a low pane: its title and its folder's name on the
// left, the status chip on the right.
gui::Dimensions slimBand(ui& u, const paneArgs& a, std::span<const wire::DirEntry> rows, const selCount& count,
                         gui::Context& ctx) {
  const auto& hp = theme::homePalette();
  const gui::Color tone = a.remote ? hp.homeGold : hp.homeAccent;
  const auto [chip, chipInk] = chipOf(a.loading, !a.err.empty(), rows.size(), count, a.entries.notShown());
  const std::string where = a.folder.empty() ? std::string() : shownName(lastElement(a.folder), base::kDisplayMaxChars);
  return gui::Inset{4, 10, 4, 10}.layout(ctx, [&](gui::Context& c) {
    draw::seq row;
    row.add(vyrkit::vyrLabelOne(u.th, std::string(uitext::T(a.title)), tone, gui::weight::Bold, 9).verbatim());
    row.flex(1, [&](gui::Context& k) {
      return gui::Inset{0, 0, 0, 8}.layout(
          k, vyrkit::vyrLabelOne(u.th, where, hp.homeText, gui::weight::Bold, 12).verbatim());
    });
    if (!chip.empty())
      row.add([&](gui::Context& k) {
        return vyrkit::vyrHomePanel(chipInk.withAlpha(18), gui::Color{}, 8, 7, k, [&](gui::Context& i) {
          return vyrkit::vyrLabelOne(u.th, std::string(chip), chipInk, gui::weight::Bold, 8).verbatim()(i);
        });
      });
    return row.row(c, 6);
  });
}

gui::Dimensions toolbar(ui& u, paneRefs& p, bool loading, bool showHidden, gui::Context& ctx) {
  return gui::Inset{0, 10, 8, 10}.layout(ctx, [&](gui::Context& c) {
    // Gaps of 5 dp within a group, 8 dp between the groups.
    draw::seq row;
    row.add([&](gui::Context& k) { return vyrkit::vyrSquareButtonSized(u.th, p.upBtn, "↑", false, 11, k); })
        .add(vyrkit::spacerW(5))
        .add([&](gui::Context& k) { return vyrkit::vyrSquareIcon(p.refreshBtn, uiicon::iconRefresh, loading, k); })
        .add(vyrkit::spacerW(8))
        .add([&](gui::Context& k) { return vyrkit::vyrButton(u.th, p.allBtn, "Select all", vyrkit::ButtonPlain, k); })
        .add(vyrkit::spacerW(5))
        .add([&](gui::Context& k) { return vyrkit::vyrButton(u.th, p.newBtn, "+ Folder", vyrkit::ButtonPlain, k); })
        .add(vyrkit::spacerW(5))
        .add([&](gui::Context& k) {
          return vyrkit::vyrButton(u.th, p.hiddenBtn, "Hidden", showHidden ? vyrkit::ButtonPrimary : vyrkit::ButtonPlain,
                                   k);
        })
        .add(vyrkit::spacerW(8))
        .flex(1, [&](gui::Context& k) { return vyrkit::vyrEditor(u.th, p.filterEd, "Filter…", k); });
    return row.row(c, 0);
  });
}

// The last line of a folder that holds more entries than a listing keeps.
std::string notShownText(std::size_t more) {
  return withCount(uitext::T("… and %d more items in this folder, not shown here."), more);
}

// The list area: the error, loading, rows or empty state.
gui::Dimensions listArea(ui& u, paneRefs& p, const paneArgs& a, const dirList& rows,
                         const cutNames& cut, bool columns, gui::Context& ctx) {
  const auto& hp = theme::homePalette();
  auto content = [&](gui::Context& c) -> gui::Dimensions {
    if (!a.err.empty())
      return vyrkit::vyrCentered(
          vyrkit::vyrEmptyState(u.th, secFiles, "Could not load this folder", base::displaySafe(a.err)), c);
    if (a.loading)
      return vyrkit::vyrCentered(vyrkit::vyrEmptyState(u.th, secFiles, "Loading remote files…",
                                                       "The encrypted directory listing is on its way."),
                                 c);
    if (rows.empty())
      return vyrkit::vyrCentered(
          vyrkit::vyrEmptyState(u.th, secFiles, "This folder is empty", "Files and folders will appear here."), c);
    const fileLayout lay = p.cols.arrange(c.constraints.max.w - c.dp(26), c.metric);
    gui::Flex col{gui::Axis::Vertical};
    // A low pane leaves its column header out: the rows come first.
    auto header = [&](gui::Context& k) { return columns ? vyrFileColumnsHeader(u, p, lay, k) : gui::Dimensions{}; };
    auto divider = [&](gui::Context& k) { return columns ? vyrkit::vyrDivider(k) : gui::Spacer(k, 0, 4); };
    return col.layout(
        c, {gui::Rigid(header),
            gui::Rigid(divider),
            gui::Flexed(1, [&](gui::Context& k) {
              return gui::Inset{0, 8, 0, 8}.layout(k, [&](gui::Context& l) {
                // A folder over the listing cap ends its rows with a line
                // that says how many more it holds.
                const std::size_t more = a.entries.notShown();
                const int n = int(rows.size()) + (more > 0 ? 1 : 0);
                return vyrkit::vyrList(u.th, p.list, n, [&](gui::Context& r, int i) {
                  if (std::size_t(i) >= rows.size())
                    return gui::Inset{8, 10, 8, 10}.layout(r, [&](gui::Context& t) {
                      return vyrkit::vyrLabel(u.th, notShownText(more), hp.homeMuted, gui::weight::Medium, 10.5f)
                          .verbatim()(t);
                    });
                  const wire::DirEntry& e = rows[std::size_t(i)];
                  gui::Draggable& drag = p.dnd.drags[std::size_t(i)];
                  drag.mime = p.dnd.offer;
                  const gui::Dimensions d = drag.layout(
                      r,
                      [&](gui::Context& k) {
                        return vyrFileRow(u, p.rows[std::size_t(i)], p.sel.contains(e, a.listing),
                                          cut && cut->contains(e.Name), e, lay, k);
                      },
                      [&](gui::Context& k) {
                        return paneDragPreview(u, p, rows, std::size_t(i), a.listing, k);
                      });
                  // The row's own tag: the pointer over a folder row is where
                  // a drop lands.
                  gui::pointerArea(r.ops, gui::RectF(gui::Rect::fromSize(d.size)), &p.dnd.rowDrop[std::size_t(i)],
                                   gui::PointerKind::Enter | gui::PointerKind::Leave, true);
                  if (e.IsDir && p.dnd.ringed(e.Name)) paneRing(d.size, 8, r);
                  return d;
                }, l);
              });
            })});
  };
  return vyrkit::vyrHomeBand(hp.homeBg, 14, content, ctx);
}

gui::Dimensions paneCard(ui& u, paneRefs& p, const paneArgs& a, const dirList& rows,
                         const cutNames& cut, bool showHidden,
                         const std::function<void(const std::string&)>& goTo, gui::Context& ctx) {
  const auto& hp = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  return vyrkit::vyrHomePanel(hp.homeSurface, hp.homeLine, 14, 0, ctx, [&](gui::Context& c) {
    gui::Context full = c.with(gui::Constraints::exact(c.constraints.max));
    std::vector<gui::FlexChild> kids;
    auto band = [&](gui::Context& k) {
      return titleBand(u, a, rows, paneSelCount(p.st, rows, p.sel, a.listing), k);
    };
    auto divider = [&](gui::Context& k) { return vyrkit::vyrDivider(k); };
    auto path = [&](gui::Context& k) {
      return gui::Inset{8, 10, 7, 10}.layout(k, [&](gui::Context& i) { return vyrPathRow(u, p, a.folder, goTo, i); });
    };
    auto tools = [&](gui::Context& k) { return toolbar(u, p, a.loading, showHidden, k); };
    auto note = [&](gui::Context& k) {
      return gui::Inset{0, 10, 7, 10}.layout(k, [&](gui::Context& i) {
        // A note of ours in the language (one put together was looked up
        // where it was made), whatever came from elsewhere as it is.
        return vyrkit::vyrLabel(u.th, base::displaySafe(uitext::T(a.note)), vp.danger, gui::weight::Medium, 10)
            .verbatim()(i);
      });
    };
    auto sugs = [&](gui::Context& k) {
      return gui::Inset{0, 10, 7, 10}.layout(k, [&](gui::Context& i) {
        draw::seq s;
        for (std::size_t n = 0; n < a.sugs.size(); ++n)
          s.add([&, n](gui::Context& b) {
            return vyrkit::vyrButton(u.th, p.sugBtns[n], shownName(lastElement(a.sugs[n]), base::kDisplayMaxChars),
                                     vyrkit::ButtonPlain, b);
          });
        return s.wrap(i, 5);
      });
    };
    // A low pane: the title band and then the path row give way (the slim
    // line names the folder), and the column header with them, so that
    // its rows keep their room. An open path editor stays.
    const paneFit fit = fitFor(int(full.constraints.max.h / std::max(full.metric.pxPerDp, 0.01f)));
    const bool pathRow = fit != paneFit::tight || p.crumbs.edit || a.folder.empty();
    auto slim = [&](gui::Context& k) { return slimBand(u, a, rows, paneSelCount(p.st, rows, p.sel, a.listing), k); };
    auto list = [&](gui::Context& k) { return listArea(u, p, a, rows, cut, fit != paneFit::tight, k); };
    kids.push_back(fit == paneFit::full ? gui::Rigid(band) : gui::Rigid(slim));
    kids.push_back(gui::Rigid(divider));
    if (pathRow) kids.push_back(gui::Rigid(path));
    kids.push_back(gui::Rigid(tools));
    if (!a.note.empty()) kids.push_back(gui::Rigid(note));
    if ((p.crumbs.edit || a.folder.empty()) && !a.sugs.empty() && p.sugBtns.size() == a.sugs.size())
      kids.push_back(gui::Rigid(sugs));
    kids.push_back(gui::Flexed(1, list));
    gui::Flex col{gui::Axis::Vertical};
    return col.layout(full, kids);
  });
}

// The row menu's presses on the pane: a secondary press opens the menu
// when a visible row is selected (a press on an unselected row first makes
// it the selection); any other press closes an open menu.
void overlayPresses(ui& u, paneRefs& p, const paneArgs& a, const dirList& rows, const rowWindow& w,
                    gui::Context& ctx) {
  for (const auto& e : ctx.pointerEvents(&p.st.overlayTag, uint16_t(gui::PointerKind::Press))) {
    if (e.button != gui::button::Secondary) {
      u.rowMenuOpen = false;
      continue;
    }
    focusPane(p.keys, ctx);
    for (int i = w.first; i < w.last; ++i) {
      if (!p.rows[std::size_t(i)].hovered()) continue;
      const std::string& name = rows[std::size_t(i)].Name;
      if (!p.sel.contains(name)) {
        p.sel.clear();
        p.sel.insert(name);
        p.anchor = i;
      }
      break;
    }
    if (paneSelCount(p.st, rows, p.sel, a.listing).rows > 0) {
      u.rowMenuOpen = true;
      u.rowMenuRemote = p.remote;
      u.rowMenuAt = e.pos;
    }
  }
}

gui::Dimensions vyrFilePane(ui& u, App& app, fileOps& ops, const paneArgs& a, gui::Context& ctx) {
  paneRefs p = paneOf(u, a.remote);
  // 1-2. The visible rows.
  bool showHidden;
  {
    std::lock_guard lk(app.mu);
    showHidden = app.prefs.ShowHidden;
  }
  const dirList& rows = p.vis.get(a.entries, a.listVer, p.sort.key, p.sort.asc, showHidden, p.filterEd.text());
  // The rows of a big folder are being made apart: drawn again until they are.
  if (p.vis.pending()) ctx.invalidateAt(ctx.now + std::chrono::milliseconds(10));
  const std::size_t hadRows = p.rows.size();
  p.dnd.syncPane(a.remote, int(rows.size()));
  // 3. One clickable per row; a new count forgets the anchor.
  if (p.rows.size() != rows.size()) {
    p.rows.reset(rows.size());
    p.anchor = -1;
  }
  // A pane that moved on from a big folder has freed what it kept per row
  // (and its listing and selection went before it in this frame): the
  // memory goes back to the system, not to the allocator's pools.
  if (hadRows >= kBigRowCount && rows.size() < hadRows / 2) handBackFreedMemory();
  // 4. The names cut in this folder.
  const cutNames cut = ops.cutNamesFor(a.remote, a.folder);
  auto enter = [&](const std::string& name) {
    // A folder row of the host whose name names no folder there ("", "x/..")
    // is not asked for: the pane says why.
    if (a.remote)
      if (std::string note = refusedNameNote(a.folder, name, refusedOp::open); !note.empty()) {
        ops.note(true, std::move(note));
        return;
      }
    p.sel.clear();
    ops.browse(a.remote, a.folder, name);
  };
  auto goTo = [&](const std::string& text) {
    p.sel.clear();
    ops.browse(a.remote, text, "");
  };
  // 6-7. The row window's presses and clicks. What is kept per row is kept
  // for these rows alone (and a row still pressed or dragged).
  const rowWindow w = paneRowWindow(int(rows.size()), p.list.pos.first, p.list.pos.count);
  p.rows.keepWindow(std::size_t(w.first), std::size_t(w.last), [](const gui::Clickable& c) { return c.pressed(); });
  p.dnd.drags.keepWindow(std::size_t(w.first), std::size_t(w.last),
                         [](const gui::Draggable& d) { return d.dragging(); });
  p.dnd.rowDrop.keepWindow(std::size_t(w.first), std::size_t(w.last), [](char) { return false; });
  for (int i = w.first; i < w.last; ++i) {
    for (const gui::Click& k : p.rows[std::size_t(i)].clicks(ctx)) {
      focusPane(p.keys, ctx);
      const wire::DirEntry& e = rows[std::size_t(i)];
      if (k.numClicks >= 2) {
        if (e.IsDir)
          enter(e.Name);
        else
          ops.openFile(a.remote, a.folder, e.Name);
        break;
      }
      rowClickSelect(rows, i, k.mods, p.sel, p.anchor);
    }
  }
  // After the rows took their events, so a row knows the pointer is over
  // it even when the pointer arrived with the press.
  overlayPresses(u, p, a, rows, w, ctx);
  // The rows' drags, the folder row under the pointer and a drop on the
  // pane with the transfer it starts.
  paneDragRows(u, p, a.folder, rows, a.listing, w, ctx);
  // A folder row of the host whose name names no folder there ("x/..")
  // takes no drop: what is dropped on it goes to the open folder.
  for (int i = w.first; i < w.last; ++i) {
    const wire::DirEntry& e = rows[std::size_t(i)];
    if (e.IsDir && (!a.remote || listedNameProblem(a.folder, e.Name).empty())) p.dnd.trackFolderRow(i, e.Name, ctx);
  }
  paneDropTransfers(u, p, ops, p.dnd.takeDrop(rows, u.dragHotSide, ctx.constraints.max, p.list, ctx), rows, a.folder,
                    a.otherFolder);
  // 8-10. Keys, header clicks, grips.
  applyPaneKeys(u, ops, p, a.folder, rows, a.listing, enter, ctx);
  headerClicks(p, ctx);
  columnGrips(p, ctx);
  // 11. A new folder: the editor shows it, the crumbs their end, the list its top.
  if (a.folder != p.lastPath) {
    p.lastPath = a.folder;
    p.pathEd.setText(a.folder);
    p.crumbs.showLast();
    p.list.scrollTo(0);
  }
  // 12. Go.
  if (clicksOf(p.goBtn, ctx) > 0) goTo(p.pathEd.text());
  // A note that asks for a full path goes once one is typed (or the editor
  // closed): it no longer says anything true.
  if (!a.remote && a.note == kNoteRelativePath &&
      (!(p.crumbs.edit || a.folder.empty()) || p.pathEd.text().starts_with('/')))
    ops.dropNote(false, a.note);
  // 13. The card, the overlay and the menu.
  gui::Context full = ctx.with(gui::Constraints::exact(ctx.constraints.max));
  const gui::Size size = full.constraints.max;
  paneCard(u, p, a, rows, cut, showHidden, goTo, full);
  // The other pane's rows are being dragged: this pane is where they go.
  if (u.dragHotSide == (a.remote ? 1 : 2)) paneRing(size, 14, full);
  p.dnd.dropArea(full, size);
  gui::pointerArea(full.ops, gui::RectF(gui::Rect::fromSize(size)), &p.st.overlayTag,
                   uint16_t(gui::PointerKind::Press), true);
  if (u.rowMenuOpen && u.rowMenuRemote == a.remote) {
    gui::Context m = full.with(gui::Constraints::loose(size));
    gui::Macro rec = gui::Macro::record(m.ops);
    const gui::Dimensions d = rowMenuCard(u, a.remote, paneSelCount(p.st, rows, p.sel, a.listing).rows, m);
    gui::CallOp call = rec.stop();
    const gui::Point at = rowMenuPlace(u.rowMenuAt, d.size, size);
    gui::ScopedOffset off(m.ops, at);
    gui::pointerArea(m.ops, gui::RectF(gui::Rect::fromSize(d.size)), &p.st.menuTag,
                     uint16_t(gui::PointerKind::Press));
    call.add(m.ops);
  }
  return {size, 0};
}

int dockOf(const ui& u, int section) {
  const int s = section >= 0 && section <= 4 ? section : 0;
  return u.menuDocks[std::size_t(s)];
}

}  // namespace

bool filePanesStacked(const ui& u, const gui::Context& ctx) {
  const int dock = dockOf(u, u.tab);
  if (dock == dockSide) return false;
  const bool stack = dock == dockBar || ctx.constraints.max.w < ctx.dp(960);
  if (!stack) return false;
  // Two panes stacked in a low section would each show a row or two:
  // side by side, when the section is wide enough for two, they show a
  // handful.
  const bool low =
      ctx.constraints.max.h < ctx.dp(2 * (fitHeaderDp(paneFit::tight) + kHandfulRows * kRowDp) + kCompactBridgeDp);
  const bool wide = ctx.constraints.max.w >= ctx.dp(2 * kPaneMinWDp + kBridgeWDp);
  return !(low && wide);
}

bool shelfAtBottom(const ui& u) {
  const int dock = dockOf(u, secFiles);
  return dock == dockBar || (dock != dockSide && u.portrait) || u.railFolded;
}

gui::Dimensions vyrFileWorkspace(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  fileOps& ops = fileOpsOf(u, app);
  int ups = 0, downs = 0;
  for (const auto& v : f.xfers) {
    if (v.finished()) continue;
    (v.dir == xferUp ? ups : downs)++;
  }
  // A batch's files not made rows yet count too; STOP ALL stays while one
  // is still being queued.
  for (const auto& t : f.tallies) (t.dir == xferUp ? ups : downs) += int(t.waiting);
  const bool busy = xfersBusy(f.xfers, f.tallies);
  std::string subtitle = "Remote host";
  if (f.remotePending) {
    subtitle = "Loading remote host…";
  } else {
    std::string folder;
    {
      std::lock_guard lk(app.mu);
      folder = app.hostFolder;
    }
    if (!folder.empty())
      subtitle = std::string(uitext::T("Shared folder · ")) + shownName(lastElement(folder), base::kDisplayMaxChars);
    else subtitle = std::string(uitext::T(subtitle));
  }
  if (f.remotePending) subtitle = std::string(uitext::T(subtitle));
  // Removed rows leave the selection (before the bridge and either pane
  // reads it): a name no longer in the listing can never be acted on by
  // mistake when one of that name comes back. Only a new listing removes
  // rows, so the selection is checked once per listing, not every frame.
  if (u.localSelListVer != f.localListVer) {
    pruneSelection(u.localSel, f.localRows);
    u.localSelListVer = f.localListVer;
  }
  if (u.remoteSelListVer != f.remoteListVer) {
    pruneSelection(u.remoteSel, f.remoteRows);
    u.remoteSelListVer = f.remoteListVer;
  }
  // The shelf under the panes gives way first: where the panes would show
  // fewer than a handful of rows each even in their tightest form, it
  // takes only what they leave, down to nothing while no transfer runs (the
  // bridge still counts and stops them), and keeps a low line while some
  // do.
  const bool bottomShelf = shelfAtBottom(u);
  int shelfH = 0;
  if (bottomShelf) {
    shelfH = ctx.dp(108);
    if (busy)
      shelfH = std::max(shelfH, std::min(ctx.constraints.max.h * 2 / 5, ctx.dp(64) + ctx.dp(24) * int(f.shelf.size())));
    const gui::Context probe = ctx.with({{0, 0}, {ctx.constraints.max.w, ctx.constraints.max.h}});
    const bool stackedNow = filePanesStacked(u, probe);
    const int paneNeed = fitHeaderDp(paneFit::tight) + kHandfulRows * kRowDp;
    const int panesNeed = ctx.dp(stackedNow ? 2 * paneNeed + kCompactBridgeDp : paneNeed);
    const int left = ctx.constraints.max.h - ctx.dp(9) - panesNeed;
    shelfH = std::clamp(left, busy ? ctx.dp(64) : 0, shelfH);
    if (!busy && shelfH < ctx.dp(48)) shelfH = 0;
  }
  const int panesH = std::max(0, ctx.constraints.max.h - (shelfH > 0 ? shelfH + ctx.dp(9) : 0));
  const gui::Context panesCtx = ctx.with({{0, 0}, {ctx.constraints.max.w, panesH}});
  const bool stacked = filePanesStacked(u, panesCtx);
  // Stacked panes in a low section: the bridge between them as high as a
  // button.
  const bool compactBridge = stacked && panesH < ctx.dp(2 * paneNeedDp(kHandfulRows) + kBridgeDp);
  paneArgs local{false, "THIS COMPUTER", std::string(uitext::T("Local workspace")), f.localPath, f.localErr,
                 f.localNote, false, f.localRows, f.localListing, f.localListVer, u.localSug, f.remotePath};
  paneArgs remote{true, "REMOTE FILES", subtitle, f.remotePath, f.remoteErr, f.remoteNote, f.remotePending,
                  f.remoteRows, f.remoteListing, f.remoteListVer, u.remoteSugCopy, f.localPath};
  auto panes = [&](gui::Context& c) {
    gui::Context full = c.with(gui::Constraints::exact(c.constraints.max));
    const float gap = stacked ? 7 : 8;
    gui::Flex flex{stacked ? gui::Axis::Vertical : gui::Axis::Horizontal};
    return flex.layout(full, {gui::Flexed(1, [&](gui::Context& k) { return vyrFilePane(u, app, ops, local, k); }),
                              gui::Rigid([&](gui::Context& k) { return gui::Spacer(k, gap, gap); }),
                              gui::Rigid([&](gui::Context& k) {
                                return vyrTransferBridge(u, stacked, ups, downs, busy, k, compactBridge);
                              }),
                              gui::Rigid([&](gui::Context& k) { return gui::Spacer(k, gap, gap); }),
                              gui::Flexed(1, [&](gui::Context& k) { return vyrFilePane(u, app, ops, remote, k); })});
  };
  if (!bottomShelf || shelfH == 0) return panes(ctx);
  const int h = shelfH;
  gui::Flex col{gui::Axis::Vertical};
  return col.layout(ctx, {gui::Flexed(1, panes), gui::Rigid([&](gui::Context& k) { return gui::Spacer(k, 0, 9); }),
                          gui::Rigid([&](gui::Context& k) {
                            gui::Context s = k.with(gui::Constraints::exact({k.constraints.max.w, std::min(h, k.constraints.max.h)}));
                            return vyrTransferShelf(u, f.xfers, f.shelf, f.totalUp, f.totalDown, false, s);
                          })});
}

}  // namespace viewerapp
