// Chat: the section of a session tab and the same section in a panel at
// the right edge of the full-screen picture. A header that says the
// messages are not kept, the lines of the session with sender and time (the
// user's own marked by their flag, never by name), and the composer. Names
// and texts are the other parties' and are drawn as data.
#include <time.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "gui/input.hpp"
#include "gui/layout.hpp"
#include "gui/ops.hpp"
#include "theme/home_palette.hpp"
#include "theme/palettes.hpp"
#include "uitext/uitext.hpp"
#include "gui/button.hpp"
#include "viewerapp/session/peer_text.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "viewerapp/views/common/placement.hpp"
#include "viewerapp/views/views.hpp"
#include "vyrkit/marks.hpp"
#include "vyrkit/vyr_components.hpp"
#include "vyrkit/vyr_list.hpp"

namespace viewerapp {

// The local hour and minute of a time in Unix seconds, such as "09:05". A time of 0 or less, or
// one that cannot be converted, gives an empty string, and chatRow then leaves the time out of the
// line.
std::string chatTime(std::int64_t ts) {
  if (ts <= 0) return {};
  const time_t t = static_cast<time_t>(ts);
  struct tm tm {};
  if (!::localtime_r(&t, &tm)) return {};
  return fmt::format("{:02}:{:02}", tm.tm_hour, tm.tm_min);
}

// The width of the full-screen panel with its margins: 38% of the area, held between 320 and 470
// dp. At 1 px per dp an area of 1000 gives 380, 800 gives 320 (304 is too narrow) and 1920 gives
// 470. The area's own width is applied last and wins over the minimum, so an area of 300 gives
// 300.
int fsChatWidth(int areaW, const gui::Metric& m) {
  int w = std::max(m.dp(320), areaW * 38 / 100);
  w = std::min(w, m.dp(470));
  return std::max(0, std::min(w, areaW));
}

namespace {

// A chip: bold 7 sp text on a fill, 8 dp corners, 6 dp inset.
gui::Dimensions chip(ui& u, std::string_view text, gui::Color ink, gui::Color fill, gui::Color border, gui::Context& ctx) {
  return vyrkit::vyrHomePanel(fill, border, 8, 6, ctx, [&](gui::Context& c) {
    return vyrkit::vyrLabelOne(u.th, text, ink, gui::weight::Bold, 7)(c);
  });
}

gui::Dimensions chatHeader(ui& u, gui::Context& ctx) {
  const auto& h = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  // With vertical controls the header is just a shorter sentence, without the panel, the dot and
  // the two chips.
  if (placementOf(u).controlsVertical) {
    return gui::Inset{0, 0, 2, 4}.layout(ctx, [&](gui::Context& c) {
      return draw::text(u, "Messages disappear with this session.", h.homeMuted, 9, gui::weight::Medium)(c);
    });
  }
  // The minimum width is set to the maximum and the minimum height to 0, so the panel spans the
  // row while its height follows the content. The composer and the rows below do the same.
  gui::Context full = ctx.with({{ctx.constraints.max.w, 0}, ctx.constraints.max});
  return vyrkit::vyrHomePanel(gui::Color{25, 182, 122, 14}, gui::Color{25, 182, 122, 40}, 14, 10, full,
                              [&](gui::Context& c) {
                                draw::seq row;
                                row.add([&](gui::Context& k) { return vyrkit::statusDotViewer(k, vp.ok, 7); })
                                    .add([](gui::Context& k) { return gui::Spacer(k, 8, 0); })
                                    .flex(1, draw::text(u, "Messages are ephemeral and disappear with this session.",
                                                        h.homeMuted, 9, gui::weight::Medium))
                                    .add([&](gui::Context& k) {
                                      return chip(u, "YOU · LEFT", h.chromeGold, h.chromeSurface, gui::Color{}, k);
                                    })
                                    .add([](gui::Context& k) { return gui::Spacer(k, 6, 0); })
                                    .add([&](gui::Context& k) {
                                      return chip(u, "REMOTE · RIGHT", h.homeAccent, h.homeSurface, h.homeLine, k);
                                    });
                                return row.row(c, 0);
                              });
}

// Draws the editor and the Send button from state kept in `u`; the click is not acted on here. The
// tab's section and the full-screen panel both come through here with the same chatEd, so they
// share one draft.
gui::Dimensions composer(ui& u, gui::Context& ctx) {
  const auto& h = theme::homePalette();
  gui::Context full = ctx.with({{ctx.constraints.max.w, 0}, ctx.constraints.max});
  return vyrkit::vyrHomePanel(h.homeSurface, h.homeLine, 14, 9, full, [&](gui::Context& c) {
    draw::seq row;
    row.flex(1, [&](gui::Context& e) { return vyrkit::vyrEditor(u.th, u.chatEd, "Message the remote side…", e); })
        .add([](gui::Context& e) { return gui::Spacer(e, 8, 0); })
        .add([&](gui::Context& e) { return draw::button(u, u.chatSendBtn, "Send", e, vyrkit::ButtonPrimary); });
    return row.row(c, 0);
  });
}

}  // namespace

// One message: the sender and time on the first line, the wrapped text below. The role is taken
// from the flags and appended to a copy of the sender's name, so the name itself does not decide
// the colour or the suffix.
gui::Dimensions chatRow(const ui& u, const chatLine& l, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  std::string who = l.from;
  gui::Color ink = vp.text;
  // The host flag is tested first, so a line that carries both flags is marked as the host's.
  if (l.fromHost) {
    who += uitext::T(" (host)");
    ink = vp.ok;
  } else if (l.self) {
    who += uitext::T(" (you)");
    ink = vp.accent;
  }
  const std::string at = chatTime(l.ts);
  return gui::Inset{3, 4, 3, 4}.layout(ctx, [&](gui::Context& c) {
    draw::seq col;
    col.add([&](gui::Context& k) {
      draw::seq line;
      line.flex(1, draw::hostText(u, who, ink, 12.5f, 650, 1));
      if (!at.empty()) line.add(draw::hostText(u, at, vp.muted, 11));
      return line.row(k, 8);
    });
    col.add([](gui::Context& k) { return gui::Spacer(k, 0, 2); });
    // The whole line the session kept, wrapped: a long message is read here
    // or nowhere.
    col.add(draw::dataLabel{&u.th, base::displaySafe(l.text, kPeerLineBytes), vp.text, 13.5f});
    gui::Context full = c.with({{c.constraints.max.w, 0}, c.constraints.max});
    return col.column(full, 0);
  });
}

// Stacks the header, the messages and the composer with gaps of 9 dp. The header and composer take
// the height they need and the messages get what is left, so the composer stays at the bottom
// however few lines there are.
gui::Dimensions vyrChatWorkspace(ui& u, const frameSnap& f, gui::Context& ctx) {
  const auto& h = theme::homePalette();
  // This copy of the pointer keeps the list of lines alive until the layout below is done with it.
  const std::shared_ptr<const std::vector<chatLine>> lines = f.chat;
  // The column is forced to the full size offered; the flexible middle part needs a definite
  // height to share out.
  const gui::Context full = ctx.with(gui::Constraints::exact(ctx.constraints.max));
  gui::Context fc = full;
  gui::Flex col{gui::Axis::Vertical};
  return col.layout(
      fc, {gui::Rigid([&](gui::Context& c) { return chatHeader(u, c); }),
           gui::Rigid([](gui::Context& c) { return gui::Spacer(c, 0, 9); }),
           gui::Flexed(1,
                       [&](gui::Context& c) {
                         gui::Context pc = c.with(gui::Constraints::exact(c.constraints.max));
                         return vyrkit::vyrHomePanel(h.homeBg, gui::Color{}, 14, 8, pc, [&](gui::Context& k) {
                           // Exact again inside the panel's inset, so that the empty state is
                           // centred in the whole panel and the list fills it.
                           gui::Context kc = k.with(gui::Constraints::exact(k.constraints.max));
                           // A missing list and an empty one look the same to the user; the test
                           // also guards the dereference below.
                           if (!lines || lines->empty())
                             return vyrkit::vyrCentered(
                                 vyrkit::vyrEmptyState(u.th, secChat, "No messages yet",
                                                       "Start a private conversation with the remote side."),
                                 kc);
                           return vyrkit::vyrList(
                               u.th, u.chatList, int(lines->size()),
                               [&](gui::Context& r, int i) { return chatRow(u, (*lines)[std::size_t(i)], r); }, kc);
                         });
                       }),
           gui::Rigid([](gui::Context& c) { return gui::Spacer(c, 0, 9); }),
           gui::Rigid([&](gui::Context& c) { return composer(u, c); })});
}

// Lays the chat workspace, with a Close button above it, over the right edge of the full-screen
// picture. The order matters: the offset comes first because the pointer area, the fill and the
// content are all placed relative to it, and the fill precedes the content so that it lies behind.
gui::Dimensions fsChatOverlay(ui& u, const frameSnap& f, gui::Context& ctx) {
  const gui::Size area = ctx.constraints.max;
  const int w = fsChatWidth(area.w, ctx.metric);
  const int m = ctx.dp(12);
  // The margin comes off both sides of w. At 1 px per dp an area of 1000 by 700 gives w = 380, m =
  // 12 and a panel of 356 by 676 at x = 632, which ends 12 px before the right edge. An area
  // smaller than its margins gives a size of 0, not a negative one.
  const gui::Size panel{std::max(0, w - 2 * m), std::max(0, area.h - 2 * m)};
  gui::ScopedOffset off(ctx.ops, {area.w - w + m, m});
  const gui::RectF box(gui::Rect::fromSize(panel));
  // Presses, moves and scrolls over the panel never reach the picture.
  gui::pointerArea(ctx.ops, box, u.fsChatTag.get(), gui::kAllPointerKinds);
  const float r = ctx.metric.dpf(12);
  // An alpha of 242 out of 255 lets a little of the picture show through.
  gui::fillRRect(ctx.ops, box, gui::Radii{r, r, r, r}, gui::Color{18, 20, 27, 242});
  gui::Context pc = ctx.with(gui::Constraints::exact(panel));
  gui::Inset::uniform(12).layout(pc, [&](gui::Context& c) {
    gui::Context cc = c.with(gui::Constraints::exact(c.constraints.max));
    gui::Flex col{gui::Axis::Vertical};
    return col.layout(
        cc, {gui::Rigid([&](gui::Context& k) {
               draw::seq row;
               // An empty flexible child that takes the spare width and so pushes the Close button
               // to the right.
               row.flex(1, [](gui::Context& x) { return gui::Dimensions{{x.constraints.min.w, 0}, 0}; })
                   .add([&](gui::Context& x) {
                     // The toolkit's own button, its label in the
                     // language as every label is.
                     gui::ButtonStyle st;
                     st.textSizeSp = 12.5f;
                     st.text = gui::Color{231, 234, 241, 255};
                     st.background = gui::Color{42, 46, 58, 208};
                     st.inset = gui::Inset::uniform(7);
                     return gui::Button(x, u.th, u.fsChatCloseBtn, st, uitext::T("Close"));
                   });
               // Without the full width as the minimum the row could shrink to the button, leaving
               // the empty child nothing to push with.
               gui::Context kc = k.with({{k.constraints.max.w, 0}, k.constraints.max});
               return row.row(kc, 0);
             }),
             gui::Rigid([](gui::Context& k) { return gui::Spacer(k, 0, 6); }),
             gui::Flexed(1, [&](gui::Context& k) { return vyrChatWorkspace(u, f, k); })});
  });
  // Reports the whole area, not the panel's size, although the drawing covers just the right edge.
  return {area, 0};
}

}  // namespace viewerapp
