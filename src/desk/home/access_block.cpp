// The access ledger under the key list: a heading with the number of rows
// and Copy, a short explanation, and one card per row (at most 40). Copy
// puts the whole ledger, every row, on the clipboard as plain text.
#include <chrono>

#include "desk/home/home_parts.hpp"
#include "desk/home/page_kit.hpp"
#include "grantui/grantui.hpp"
#include "theme/palettes.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/home/accessledger.hpp"

namespace viewerapp {

using namespace homekit;

namespace {

constexpr std::size_t kShownRows = 40;

std::int64_t unixNow(const gui::Context& ctx) {
  return std::chrono::duration_cast<std::chrono::seconds>(ctx.now.time_since_epoch()).count();
}

}  // namespace

gui::Dimensions accessBlock(vyrHome& h, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  const vyrFrameSnap& fs = h.fs;
  const std::int64_t now = unixNow(ctx);
  // 1. Copy: every row, also those beyond the ones shown.
  if (!h.accessCopyBtn.clicks(ctx).empty())
    ctx.clipboardWrite(accessExport(fs.access, fs.host.Name, now), "application/text");
  const grantui::Style gs = grantui::homeGrantStyle();
  const std::string heading = std::string(uitext::T("ACCESS LEDGER · ")) + std::to_string(fs.access.size());
  seq col;
  col.add(gapH(16));
  col.add([&](gui::Context& c) {
    seq r;
    r.flex(1, vyrkit::vyrLabel(h.th, std::string_view(heading), p.homeAccent, gui::weight::Bold, 9).verbatim());
    r.add([&](gui::Context& s) { return gs.Small(s, h.th, {"Copy", grantui::ActionPlain, &h.accessCopyBtn}); });
    gui::Context fc = c.with(c.constraints);
    fc.constraints.min.w = fc.constraints.max.w;
    return r.row(fc, 0);
  });
  col.add(gapH(4));
  col.add(vyrkit::vyrLabel(h.th,
                           "Who was let onto this computer, when, for what and until when. Kept on this computer, for "
                           "a year, for you — nothing here leaves it.",
                           p.homeMuted, gui::weight::Normal, 10));
  col.add(gapH(8));
  if (!fs.accessKnown)
    col.add(vyrkit::vyrLabel(h.th, "The ledger could not be read.", p.homeMuted, gui::weight::Medium, 10));
  else if (fs.access.empty())
    col.add(vyrkit::vyrLabel(h.th, "Nothing yet — the first accepted connection writes the first row.", p.homeMuted,
                             gui::weight::Medium, 10));
  const std::size_t shown = std::min(fs.access.size(), kShownRows);
  for (std::size_t i = 0; i < shown; ++i) {
    col.add([&, i](gui::Context& c) {
      const vyrAccessRow& r = fs.access[i];
      auto body = [&](gui::Context& k) {
        seq s;
        // Composed of pieces looked up one by one and the host's data: drawn
        // as they come.
        s.add(vyrkit::vyrLabel(h.th, accessHead(r), r.Kind == "revoke" ? vp.danger : p.homeText, gui::weight::Bold, 11)
                  .verbatim());
        s.add(vyrkit::vyrLabel(h.th, accessSub(r, now), p.homeMuted, gui::weight::Medium, 9).verbatim());
        return fullColumn(s, k);
      };
      gui::Context fc = c.with(c.constraints);
      fc.constraints.min.w = fc.constraints.max.w;
      return vyrkit::vyrHomePanel(p.homeBg, p.homeLine, 14, 9, fc, body);
    });
    col.add(gapH(6));
  }
  if (fs.access.size() > kShownRows)
    col.add(vyrkit::vyrLabel(h.th,
                             std::string(uitext::T("… and ")) + std::to_string(fs.access.size() - kShownRows) +
                                 std::string(uitext::T(" more — Copy has them all.")),
                             p.homeMuted, gui::weight::Medium, 10)
                .verbatim());
  return fullColumn(col, ctx);
}

}  // namespace viewerapp
