// Draws every design-system component and shared helper in each appearance
// mode at scale 1 and 1.6, headless, saves the frames as PNGs for a person
// to look at, and checks that no text runs out of the box it is drawn in.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <vector>

#include "gui/input.hpp"
#include "gui/layout.hpp"
#include "theme/home_palette.hpp"
#include "theme/store.hpp"
#include "uikit/wrap.hpp"
#include "util.hpp"
#include "vyrkit/connecting_steps.hpp"
#include "vyrkit/fill.hpp"
#include "vyrkit/human_text.hpp"
#include "vyrkit/marks.hpp"
#include "vyrkit/shared_draw.hpp"
#include "vyrkit/vyr_components.hpp"
#include "vyrkit/vyr_input.hpp"
#include "vyrkit/vyr_list.hpp"
#include "vyrkit/vyr_toast.hpp"

namespace vyrkit {
namespace {

using gui::Color;
using gui::Context;
using gui::Dimensions;
using namespace vyrkit::testing;
using namespace std::chrono_literals;

// A probe with a fixed answer, so the FollowSystem frames come out alike whatever the desktop of
// the machine that runs the test is set to.
class DarkDesktop : public theme::SystemProbe {
 public:
  theme::ProbeResult probe() override { return {true, true}; }
};

// googletest calls SetUp before the first test of the whole program. A fatal failure in it keeps
// the tests from running, so no frame is drawn with a theme store that could not be configured.
class GalleryEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    theme::Store::Options o;
    o.probe = std::make_shared<DarkDesktop>();
    // Points into a folder that should not exist, which keeps a theme choice saved on this machine
    // out of the frames.
    o.path = [] { return std::string("/nonexistent-vyr-folder/theme.json"); };
    ASSERT_TRUE(theme::configureGlobal(o));
  }
};
// Registered while statics are initialised, so it is in place before RUN_ALL_TESTS. googletest
// owns the object and deletes it; this pointer must not be deleted.
const auto* env = ::testing::AddGlobalTestEnvironment(new GalleryEnv);

// What the gallery view keeps between frames.
struct GalleryState {
  // Kept between frames, but its ground, text and accent colours are written anew by each
  // gallery() call, as the mode decides them.
  gui::Theme th = themed();
  // A slot is one widget's identity from frame to frame: 0 to 4 are the pills, 5 and 6 the text
  // squares, 7 to 10 the icon squares. Two widgets sharing a slot would share hover and clicks,
  // and moving the state between frames would break lookups by address such as
  // centreOf(&st.clicks[0]).
  std::array<gui::Clickable, 16> clicks;
  vyrInput target{InputHostAddress, true};
  vyrInput key{InputSecret};
  vyrInput filter{InputFilter};
  vyrInput nick{InputFreeText, true};
  gui::ListState list;
  vyrToastState toast;
};

// The widget inside exact constraints of w x h dp (0: the caller's).
template <class W>
Dimensions sized(Context& c, float wDp, float hDp, W&& w) {
  // Works on a context of its own, so the caller's constraints stay as they were. With min equal
  // to max the widget has no choice of size: 240 dp at scale 1.6 is 384 px. The caller's maximum
  // is not consulted, so a size larger than the space at hand is passed on as it is.
  gui::Context x = c.with(c.constraints);
  if (wDp > 0) x.constraints.min.w = x.constraints.max.w = c.dp(wDp);
  if (hDp > 0) x.constraints.min.h = x.constraints.max.h = c.dp(hDp);
  return w(x);
}

Dimensions column(Context& c, std::span<const gui::FlexChild> kids) {
  return gui::Flex{gui::Axis::Vertical}.layout(c, kids);
}

Dimensions gallery(Context& ctx, GalleryState& st, theme::Mode mode) {
  // The mode is global state and picks the colours, so it has to be set before the palettes are
  // read below.
  theme::setVYRHomeTheme(mode);
  const theme::HomePalette& h = theme::homePalette();
  const theme::ViewerPalette& v = theme::viewerPalette();
  // Widgets that take only the theme get the Home colours through these three fields; the others
  // are handed their colours directly.
  st.th.palette.bg = h.homeSurface;
  st.th.palette.fg = h.homeText;
  st.th.palette.contrastBg = h.homeAccent;
  const gui::Theme& th = st.th;
  // Painted first, under everything. The page keeps a 16 dp margin, so the corner of the frame
  // shows this colour alone, and the test reads a pixel there.
  paintRect(ctx.constraints.max.w, ctx.constraints.max.h, h.homeBg, ctx);

  auto gap8 = spacer(8), gap12 = spacer(12), gap8w = spacerW(8), gap16w = spacerW(16);
  auto section = [&](std::string_view kicker, auto body) {
    // The kicker and the body are copied because they are parameters of section and are gone when
    // it returns. What is taken by reference, such as th and gap8, lives until gallery() ends,
    // after the last layout.
    return [&, kicker, body](Context& c) {
      return vyrCard(
          [&](Context& in) {
            gui::Context full = in.with(in.constraints);
            // The minimum is raised to the maximum so that each card fills its column. Otherwise a
            // card would be only as wide as its contents and the right edges would not line up.
            full.constraints.min.w = full.constraints.max.w;
            auto k = vyrKicker(th, kicker);
            auto b = [&](Context& x) { return body(x); };
            gui::FlexChild kids[] = {gui::Rigid(k), gui::Rigid(gap8), gui::Rigid(b)};
            return column(full, kids);
          },
          14, c);
    };
  };
  auto row = [&](Context& c, std::initializer_list<gui::FlexChild> kids) {
    // The list behind the braces lives only until the end of the calling expression, so it is laid
    // out at once and never stored.
    return gui::Flex{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle}.layout(c, kids);
  };

  // --- header
  auto header = [&](Context& c) {
    auto mark = [&](Context& x) { return vyrViewerMarkRinged(x, 34, theme::homePalette().homeAccent); };
    // The ring is drawn outside the size the mark reports, with its outer edge 3 dp out. The 4 dp
    // inset leaves room for it, so it touches neither the card's edge nor the title.
    auto pad = [&](Context& x) { return gui::Inset::uniform(4).layout(x, mark); };
    auto title = vyrLabel(th, "Design system \u00b7 " + std::string(theme::Label(mode)), h.homeText,
                          gui::weight::Bold, 18);
    auto sub = vyrLabel(th, "Every component of the kit, drawn with the Home palette.", h.homeMuted,
                        gui::weight::Normal, 11);
    auto texts = [&](Context& x) {
      gui::FlexChild kids[] = {gui::Rigid(title), gui::Rigid(sub)};
      return column(x, kids);
    };
    return row(c, {gui::Rigid(pad), gui::Rigid(gap16w), gui::Rigid(texts)});
  };

  // --- buttons and squares
  auto buttons = section("BUTTONS", [&](Context& c) {
    static constexpr std::string_view names[] = {"Plain", "Primary", "Brand", "Soft danger", "Danger"};
    std::vector<std::function<Dimensions(Context&)>> fns;
    // The index is captured by value. By reference, each closure would read i at layout time, when
    // the loop is long over. The same index picks the click slot, the label and the style, so the
    // names must stay in the numeric order of vyrButtonStyle.
    for (int i = 0; i < 5; ++i)
      fns.push_back([&, i](Context& x) {
        return gui::Inset{0, 8, 0, 0}.layout(
            x, [&](Context& y) { return vyrButton(th, st.clicks[size_t(i)], names[i], vyrButtonStyle(i), y); });
      });
    // Made only after the last push_back, because a growing vector moves its elements. This holds
    // even if a Widget merely refers to its function, as fns outlives the Wrap call.
    std::vector<gui::Widget> ws(fns.begin(), fns.end());
    auto pills = [&](Context& x) { return uikit::Wrap(x, x.dp(8), std::span<const gui::Widget>(ws)); };
    auto sq1 = [&](Context& x) { return vyrSquareButtonSized(th, st.clicks[5], "\u2191", false, 11, x); };
    auto sq2 = [&](Context& x) { return vyrSquareButtonSized(th, st.clicks[6], "A\u2013Z", true, 11, x); };
    auto ic1 = [&](Context& x) { return vyrSquareIcon(st.clicks[7], uiicon::iconRefresh, false, x); };
    auto ic2 = [&](Context& x) { return vyrSquareIcon(st.clicks[8], uiicon::iconPencil, false, x); };
    // This square and the A–Z one get true for the flag where their neighbours get false, so both
    // looks stand side by side in the picture.
    auto ic3 = [&](Context& x) { return vyrSquareIcon(st.clicks[9], eyeKind(true), true, x); };
    auto ic4 = [&](Context& x) { return vyrSquareIcon(st.clicks[10], uiicon::iconFloppy, false, x); };
    auto squares = [&](Context& x) {
      return row(x, {gui::Rigid(sq1), gui::Rigid(gap8w), gui::Rigid(sq2), gui::Rigid(gap8w), gui::Rigid(ic1),
                     gui::Rigid(gap8w), gui::Rigid(ic2), gui::Rigid(gap8w), gui::Rigid(ic3), gui::Rigid(gap8w),
                     gui::Rigid(ic4)});
    };
    gui::FlexChild kids[] = {gui::Rigid(pills), gui::Rigid(gap12), gui::Rigid(squares)};
    return column(c, kids);
  });

  // --- fields
  auto fields = section("FIELDS", [&](Context& c) {
    auto f1 = [&](Context& x) { return vyrHomeEditor(th, st.target, "123 456 7890 or 192.168.1.20", x); };
    // The icon and its ink are read from the input at each layout, so they follow its revealed
    // state. It is drawn without a Clickable of its own.
    auto eye = [&](Context& x) {
      return gui::Inset{0, 0, 0, 8}.layout(x, uiicon::Widget(eyeKind(st.key.revealed()), eyeInk(st.key.revealed()), 16));
    };
    auto f2 = [&](Context& x) { return vyrEditorWith(th, st.key, "Private key", eye, x); };
    auto lead = [&](Context& x) {
      return gui::Inset{0, 8, 0, 0}.layout(x, [&](Context& y) { return vyrWorkspaceIcon(y, 1, h.homeMuted, 14); });
    };
    // The one field the test puts no text in, so its hint is drawn, and the test looks for that
    // hint among the texts. It calls the input's own layout with each colour spelled out, where
    // the other fields go through a wrapper.
    auto f3 = [&](Context& x) {
      return st.filter.layout(th, "Filter\u2026", gui::Widget(lead), std::nullopt, x, h.homeText, h.homeMuted,
                              h.homeField, h.homeFieldLine, v.accent);
    };
    auto f4 = [&](Context& x) { return vyrEditor(th, st.nick, "Nickname", x); };
    gui::FlexChild kids[] = {gui::Rigid(f1), gui::Rigid(gap8), gui::Rigid(f2), gui::Rigid(gap8), gui::Rigid(f3),
                             gui::Rigid(gap8), gui::Rigid(f4)};
    return column(c, kids);
  });

  // --- labels
  auto labels = section("LABELS", [&](Context& c) {
    auto wrap = vyrLabel(th, "A label wraps over as many lines as it needs, start-aligned, in the theme's face.",
                         h.homeText, gui::weight::Normal, 12);
    auto one = [&](Context& x) {
      // The fixed 240 dp is what forces the cut; with the full width of the card the text might
      // fit.
      return sized(x, 240, 0, vyrLabelOne(th, "One line only: the rest of this text is cut off with a mark",
                                          h.homeMuted, gui::weight::Medium, 11));
    };
    // 1310720 bytes are 1.25 MB, shown as "1.2 MB"; 3725 s are 1 h, 2 min and 5 s, shown as
    // "1:02:05"; 1023 bytes are one short of a KB and stay "1023 B". The test looks for the first
    // two by these exact texts.
    auto lbls = [&](Context& x) {
      auto a = lbl(th, humanSize(1310720), h.homeText, 11);
      auto b = lbl(th, formatDur(3725s), h.homeText, 11);
      auto cc = lbl(th, humanSize(1023), h.homeText, 11);
      return row(x, {gui::Rigid(a), gui::Rigid(gap16w), gui::Rigid(b), gui::Rigid(gap16w), gui::Rigid(cc)});
    };
    gui::FlexChild kids[] = {gui::Rigid(wrap), gui::Rigid(gap8), gui::Rigid(one), gui::Rigid(gap8),
                             gui::Rigid(lbls)};
    return column(c, kids);
  });

  // --- progress and connecting steps
  auto progress = section("CONNECTING", [&](Context& c) {
    // Built once, on the first frame of the first run, and shared by the later ones. That works
    // because its input is constant; anything that depends on the mode or the state would be
    // frozen at its first value here.
    static const connectingStepsResult steps = connectingStepsFor({1, 1, "123 456 7890", true, false});
    auto s = vyrConnectingSteps(th, steps.steps);
    auto status = vyrLabel(th, steps.status, h.homeMuted, gui::weight::Normal, 10);
    auto w1 = [&](Context& x) { return vyrWorking(h.homeAccent, x); };
    auto w2 = [&](Context& x) { return vyrWorking(v.ok, x); };
    gui::FlexChild kids[] = {gui::Rigid(s), gui::Rigid(gap8), gui::Rigid(status), gui::Rigid(gap12),
                             gui::Rigid(w1), gui::Rigid(gap8), gui::Rigid(w2)};
    return column(c, kids);
  });

  // --- panels
  auto panels = section("PANELS", [&](Context& c) {
    // This panel and the next have radii one step apart, 13 and 14. Their labels say what to look
    // for in the picture: the first flat, the second with a shadow.
    auto p13 = [&](Context& x) {
      return vyrHomePanel(h.homeBg, h.homeLine, 13, 10, x,
                          vyrLabel(th, "Radius 13: flat", h.homeText, gui::weight::Medium, 11));
    };
    auto p14 = [&](Context& x) {
      return vyrHomePanel(h.homeSurface, h.homeLine, 14, 10, x,
                          vyrLabel(th, "Radius 14: shadow", h.homeText, gui::weight::Medium, 11));
    };
    auto vp = [&](Context& x) {
      return vyrViewerPanel(x, v.chip, 8, 8, vyrViewerLabel(th, "Viewer panel", 11, v.chipText, gui::weight::Normal));
    };
    auto top = [&](Context& x) {
      return row(x, {gui::Rigid(p13), gui::Rigid(gap8w), gui::Rigid(p14), gui::Rigid(gap8w), gui::Rigid(vp)});
    };
    auto band = [&](Context& x) {
      return sized(x, 0, 44, [&](Context& y) {
        return vyrHomeBand(h.homeBg, 14, [&](Context& z) {
          return gui::Inset::uniform(10).layout(z, vyrLabel(th, "A band under a title", h.homeMuted, 0, 11));
        }, y);
      });
    };
    auto div = [&](Context& x) { return vyrDivider(x); };
    auto modal = [&](Context& x) {
      return panel(lbl(th, "The frame of a session dialog", v.text, 11), x);
    };
    gui::FlexChild kids[] = {gui::Rigid(top), gui::Rigid(gap12), gui::Rigid(band), gui::Rigid(gap12),
                             gui::Rigid(div), gui::Rigid(gap12), gui::Rigid(modal)};
    return column(c, kids);
  });

  // --- list
  auto list = section("LIST", [&](Context& c) {
    auto item = [&](Context& x, int i) {
      // The 4 dp are the gap below each row. It belongs to the row, so the list needs no spacing
      // of its own.
      return gui::Inset{0, 0, 4, 0}.layout(x, [&](Context& y) {
        gui::Context full = y.with(y.constraints);
        full.constraints.min.w = full.constraints.max.w;
        auto text = vyrLabelOne(th, "Computer " + std::to_string(i + 1), h.homeText, gui::weight::Medium, 11);
        return vyrHomePanel(h.homeBg, h.homeLine, 8, 6, full, text);
      });
    };
    // The height is fixed so that the list has to scroll. Even without its text a row takes 6 + 6
    // dp of padding and the 4 dp gap, so 12 rows need at least 192 dp and only 110 are given. With
    // fewer or flatter rows the scrollbar check in the test could fail.
    return sized(c, 0, 110, [&](Context& x) { return vyrList(th, st.list, 12, item, x); });
  });

  // --- empty state
  auto empty = section("EMPTY STATE", [&](Context& c) {
    auto e = vyrEmptyState(th, SectionChat, "No messages yet", "Messages from the other side appear here.");
    // The fixed 130 dp give vyrCentered spare height to centre in.
    return sized(c, 0, 130, [&](Context& x) { return vyrCentered(e, x); });
  });

  // --- helpers
  auto helpers = section("MARKS AND ICONS", [&](Context& c) {
    // Fifteen small drawings in one wrapped line: five workspace icons, four nav icons, three
    // dots, folder, file and the viewer mark.
    std::vector<std::function<Dimensions(Context&)>> fns;
    for (int k = 0; k < 5; ++k)
      fns.push_back([&, k](Context& x) {
        return gui::Inset{0, 10, 0, 0}.layout(x, [&](Context& y) { return vyrWorkspaceIcon(y, k, h.homeText, 22); });
      });
    for (int k = 0; k < 4; ++k)
      fns.push_back([&, k](Context& x) {
        return gui::Inset{0, 10, 0, 0}.layout(x, [&](Context& y) { return vyrNavIcon(k, h.homeAccent, 22, y); });
      });
    // The insets bring the smaller drawings to the icons' 22 dp, so that they sit on one middle
    // line: 7 + 8 + 7 for a dot, and 3 + 16 + 3 for the folder and the file below.
    for (Color dot : {v.ok, v.warn, v.danger})
      fns.push_back([&, dot](Context& x) {
        return gui::Inset{7, 10, 7, 0}.layout(x, [&](Context& y) { return statusDotViewer(y, dot, 8); });
      });
    fns.push_back([&](Context& x) { return gui::Inset{3, 6, 3, 0}.layout(x, [](Context& y) { return entryIcon(true, y); }); });
    fns.push_back([&](Context& x) { return gui::Inset{3, 10, 3, 0}.layout(x, [](Context& y) { return entryIcon(false, y); }); });
    fns.push_back([&](Context& x) { return vyrViewerMark(x, 22); });
    std::vector<gui::Widget> ws(fns.begin(), fns.end());
    return uikit::Wrap(c, c.dp(8), std::span<const gui::Widget>(ws));
  });

  auto page = [&](Context& c) {
    gui::Inset::uniform(16).layout(c, [&](Context& in) {
      auto left = [&](Context& x) {
        gui::FlexChild kids[] = {gui::Rigid(buttons), gui::Rigid(gap12), gui::Rigid(fields), gui::Rigid(gap12),
                                 gui::Rigid(labels), gui::Rigid(gap12), gui::Rigid(progress)};
        return column(x, kids);
      };
      auto right = [&](Context& x) {
        gui::FlexChild kids[] = {gui::Rigid(panels), gui::Rigid(gap12), gui::Rigid(list), gui::Rigid(gap12),
                                 gui::Rigid(empty), gui::Rigid(gap12), gui::Rigid(helpers)};
        return column(x, kids);
      };
      auto cols = [&](Context& x) {
        auto l = [&](Context& y) { return sized(y, 500, 0, [&](Context& z) {
          // The exact width of 500 dp is kept but the minimum height is dropped, so the column may
          // be as tall as its cards and is not stretched.
          gui::Context u = z.with({{z.constraints.min.w, 0}, {z.constraints.max.w, z.constraints.max.h}});
          return left(u); }); };
        // The right column takes what is left: 1100 dp less two margins of 16, the left column's
        // 500 and the gap of 16 make 552 dp.
        return gui::Flex{gui::Axis::Horizontal}.layout(x, {gui::Rigid(l), gui::Rigid(gap16w), gui::Flexed(1, right)});
      };
      // Drops the minimum size, so the header is not forced to the size of the page.
      gui::Context top = in.with({{0, 0}, in.constraints.max});
      gui::FlexChild kids[] = {gui::Rigid(header), gui::Rigid(gap12), gui::Rigid(cols)};
      return column(top, kids);
    });
    return Dimensions{c.constraints.max};  // the page fills the frame, so the toast sits at its bottom
  };
  auto toast = [&](Context& c) { return st.toast.layoutToast(th, c); };
  // The toast comes after the page, so it lies over the cards.
  return gui::Stack{}.layout(ctx, {gui::Stacked(page), gui::Expanded(toast)});
}

// Every text lies inside the smallest box (a face, an outline or the
// frame) that holds its centre and was drawn before it.
void expectTextsInTheirBoxes(const std::vector<gui::DrawRecord>& recs, gui::Size frame, int atLeast = 1) {
  // Counts the texts that were really compared. Without it a frame that draws no text at all would
  // pass.
  int checked = 0;
  for (size_t i = 0; i < recs.size(); ++i) {
    const auto& t = recs[i];
    if (t.kind != gui::DrawKind::Text) continue;
    // The frame is the box to begin with, so a text outside all panels is still held to the edges
    // of the picture.
    gui::RectF box{{0, 0}, {float(frame.w), float(frame.h)}};
    float area = box.width() * box.height();
    // The centre decides which box a text belongs to, not its full bounds. A text from 10 to 130
    // in a box from 0 to 100 has its centre at 70, so that box is chosen and the 130 is reported.
    // Asking for full containment would pass over the very box the text runs out of and settle for
    // a larger one.
    gui::PointF c{(t.bounds.min.x + t.bounds.max.x) / 2, (t.bounds.min.y + t.bounds.max.y) / 2};
    // Only earlier records count: what is drawn later lies on top of the text and cannot be its
    // ground.
    for (size_t j = 0; j < i; ++j) {
      const auto& r = recs[j];
      if (r.kind != gui::DrawKind::RRect && r.kind != gui::DrawKind::Rect && r.kind != gui::DrawKind::Stroke) continue;
      if (r.color.a < 60) continue;  // shadows and washes are no boxes
      // A box and a text must both be deferred or both not, so a panel of the one kind is never
      // taken for the box of a text of the other.
      if (r.deferred != t.deferred) continue;
      gui::RectF b = r.bounds;
      // The bounds of a stroke reach to the outer edge of its line, so taking off half the width
      // puts the box on the middle of the line. An outline with bounds of 100 x 30 and a width of
      // 1 becomes 99 x 29 and so wins over a fill of the same bounds.
      if (r.kind == gui::DrawKind::Stroke) {
        float hw = r.strokeWidth / 2;
        b = {{b.min.x + hw, b.min.y + hw}, {b.max.x - hw, b.max.y - hw}};
      }
      if (c.x < b.min.x || c.x > b.max.x || c.y < b.min.y || c.y > b.max.y) continue;
      float a = b.width() * b.height();
      // Box and area change together, or later comparisons would use the wrong size. Of two boxes
      // with equal area the earlier one stays.
      if (a < area) box = b, area = a;
    }
    // Text cut by a clip only counts where it shows.
    gui::RectF shown = t.clipped ? t.bounds.intersect(t.clip) : t.bounds;
    // A text that is clipped away completely, such as a list row out of view, is neither checked
    // nor counted.
    if (shown.empty()) continue;
    // Half a pixel of slack for positions that fall between pixels at fractional scales.
    const float tol = 0.5f;
    EXPECT_TRUE(shown.min.x >= box.min.x - tol && shown.max.x <= box.max.x + tol && shown.min.y >= box.min.y - tol &&
                shown.max.y <= box.max.y + tol)
        << "\"" << t.text << "\" at (" << shown.min.x << "," << shown.min.y << ")-(" << shown.max.x << ","
        << shown.max.y << ") leaves its box (" << box.min.x << "," << box.min.y << ")-(" << box.max.x << ","
        << box.max.y << ")";
    ++checked;
  }
  EXPECT_GE(checked, atLeast);
}

class Gallery : public ::testing::TestWithParam<std::tuple<theme::Mode, float>> {};

TEST_P(Gallery, RendersEveryComponentWithoutOverflow) {
  auto [mode, scale] = GetParam();
  gui::Metric m{scale, scale};
  // The frame grows with the scale, 1100 x 900 px at 1 and 1760 x 1440 px at 1.6, so both runs
  // have the same room in dp.
  gui::test::Frame f({m.dp(1100), m.dp(900)}, m);
  // A fixed time instead of the real clock, so that what moves with time looks the same in every
  // run.
  f.now = gui::Time{} + std::chrono::hours(24 * 365 * 55) + 700ms;
  GalleryState st;
  st.target.setText("192.168.1.20:9150");
  st.key.setText("1234 abcd efgh 5678");
  st.nick.setText("Front desk");
  st.toast.toastText = "Key saved for this computer";
  // Nothing here advances f.now, so the toast stays up through all the frames.
  st.toast.toastUntil = f.now + 10s;
  auto frame = [&] { f.layout([&](Context& c) { return gallery(c, st, mode); }); };
  // The first frame gives the widgets their places; centreOf below can find the pill only after it
  // was laid out.
  frame();
  // The pointer on the plain pill; the nickname field focused and selected.
  f.move(f.centreOf(&st.clicks[0]));
  // Taking the focus needs a Context, so it happens inside a layout and this frame is written out
  // in full.
  f.layout([&](Context& c) {
    st.nick.focus(c);
    return gallery(c, st, mode);
  });
  // Ctrl+A goes to the field that took the focus in the frame before, so it must be sent after
  // that frame. The frames that follow let the key and the pointer take effect before anything is
  // checked.
  f.key(gui::Key::A, gui::ModCtrl);
  for (int i = 0; i < 3; ++i) frame();

  EXPECT_TRUE(st.clicks[0].hovered());
  // "Front desk" has 10 characters, so this shows that the key reached the nickname field and
  // selected all of it.
  EXPECT_EQ(st.nick.selectionLen(), 10);
  auto recs = f.inspect();
  // At least 40 texts must have been compared, so a card that lost its contents is likely to be
  // noticed here.
  expectTextsInTheirBoxes(recs, f.size(), 40);
  // The list does not fit its 110 dp: its scrollbar shows.
  EXPECT_TRUE(st.list.pos.beforeEnd);
  // The toast is on, with one timed redraw; the working bars redraw always.
  ASSERT_TRUE(f.state().redrawAt);
  // The redraw must come no later than the end of the toast, or the toast could stay on the screen
  // past its time. The ASSERT before it guards the dereference.
  EXPECT_LE(*f.state().redrawAt, st.toast.toastUntil);
  EXPECT_TRUE(f.state().redraw);
  // Every text of the frame came out.
  auto texts = f.texts();
  // Each entry must equal a whole recorded text, not a part of one. They come from different cards
  // and the toast, so a missing one tells which part was not drawn.
  for (std::string_view want : {"Plain", "Primary", "Brand", "Soft danger", "Danger", "Radius 14: shadow",
                                "No messages yet", "Key saved for this computer", "1.2 MB", "1:02:05",
                                "Exchanging keys\u2026", "Filter\u2026"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want;

  auto px = f.render();
  const theme::HomePalette& h = theme::homePalette();
  // Pixel (2, 2) lies in the 16 dp margin, where only the page's ground is painted, so it shows
  // that the mode's colours reached the rendered image.
  EXPECT_EQ(pixel(*px, 2, 2), rgb(h.homeBg));
  // Mode and scale are both in the name, so the runs do not overwrite each other's pictures.
  std::string name =
      "vyrkit-gallery-" + std::string(theme::String(mode)) + "-x" + (scale == 1.f ? "1" : "1.6") + ".png";
  ASSERT_TRUE(gui::writePNG(*px, gui::test::shotDir() + "/" + name));
}

// Small marks drawn large, for a closer look: the connecting steps, the
// square buttons and the section icons at 4 px per dp.
TEST(GalleryDetail, SmallMarksEnlarged) {
  // The mode is global and the gallery runs change it, so this test sets its own before it reads
  // the palette.
  theme::setVYRHomeTheme(theme::Sunshine);
  const theme::HomePalette& h = theme::homePalette();
  gui::Metric m{4, 4};
  gui::test::Frame f({m.dp(380), m.dp(100)}, m);
  gui::Theme th = themed();
  std::array<gui::Clickable, 3> clicks;
  // Kept outside the layout call, so the steps are still there while the widgets made from them
  // are drawn.
  const connectingStepsResult steps = connectingSteps(2, 2, "relay");
  // One frame is enough, since no input is sent and no state has to settle.
  f.layout([&](Context& c) {
    paintRect(c.constraints.max.w, c.constraints.max.h, h.homeSurface, c);
    return gui::Inset::uniform(8).layout(c, [&](Context& in) {
      auto s = vyrConnectingSteps(th, steps.steps);
      auto g = spacer(10), gw = spacerW(8);
      auto sq = [&](Context& x) {
        auto a = [&](Context& y) { return vyrSquareIcon(clicks[0], uiicon::iconPencil, false, y); };
        auto b = [&](Context& y) { return vyrSquareIcon(clicks[1], uiicon::iconEye, true, y); };
        auto d = [&](Context& y) { return vyrSquareButtonSized(th, clicks[2], "\u2191", false, 11, y); };
        // The three icons are all 24 dp, so this inner row needs no middle alignment, unlike the
        // outer one with its mixed heights.
        auto icons = [&](Context& y) {
          auto w0 = [&](Context& z) { return vyrWorkspaceIcon(z, 2, h.homeText, 24); };
          auto w1 = [&](Context& z) { return vyrWorkspaceIcon(z, 4, h.homeText, 24); };
          auto n2 = [&](Context& z) { return vyrNavIcon(2, h.homeAccent, 24, z); };
          return gui::Flex{gui::Axis::Horizontal}.layout(
              y, {gui::Rigid(w0), gui::Rigid(gw), gui::Rigid(w1), gui::Rigid(gw), gui::Rigid(n2)});
        };
        return gui::Flex{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle}.layout(
            x, {gui::Rigid(a), gui::Rigid(gw), gui::Rigid(b), gui::Rigid(gw), gui::Rigid(d), gui::Rigid(gw),
                gui::Rigid(icons)});
      };
      return gui::Flex{gui::Axis::Vertical}.layout(in, {gui::Rigid(s), gui::Rigid(g), gui::Rigid(sq)});
    });
  });
  expectTextsInTheirBoxes(f.inspect(), f.size());
  ASSERT_TRUE(gui::writePNG(*f.render(), gui::test::shotDir() + "/vyrkit-detail-x4.png"));
}

// Four modes by two scales make eight runs, each with a picture of its own.
INSTANTIATE_TEST_SUITE_P(Modes, Gallery,
                         ::testing::Combine(::testing::Values(theme::Nightshine, theme::Sunshine, theme::Sunrise,
                                                              theme::FollowSystem),
                                            ::testing::Values(1.f, 1.6f)));

}  // namespace
}  // namespace vyrkit
