/*
 * Draws icons as vector strokes on a 24-unit grid. Draw turns the size into whole pixels and makes
 * a Pen, shape adds the lines and curves of the chosen kind to the pen's single path, and finish
 * strokes that path once. Coordinates stay in grid units until the pen converts them with
 * gridToPx. Dots are the exception: they are filled as soon as they are asked for, so they are
 * painted before the strokes.
 */
#include "uiicon/uiicon.hpp"

#include <cmath>
#include <initializer_list>
#include <numbers>

#include "gui/ops.hpp"
#include "gui/path.hpp"

namespace uiicon {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// Handle length of a quarter circle drawn as one cubic curve.
constexpr float kHandle = 0.5523f;

// A point in grid units; y grows downwards, so a smaller y is higher up.
struct G {
  float x, y;
};

// Builds an icon's strokes as one path in px, and fills its dots.
class Pen {
 public:
  Pen(gui::Ops& ops, int S, gui::Color c) : ops_(ops), S_(S), color_(c) {}

  gui::PointF p(G g) const { return {gridToPx(g.x, S_), gridToPx(g.y, S_)}; }
  // Radii go through the same rounding as coordinates, so both scale alike.
  float len(float r) const { return gridToPx(r, S_); }

  void line(G a, G b) {
    path_.moveTo(p(a));
    path_.lineTo(p(b));
  }
  // The first point is a move, so a call starts a subpath of its own and does not join what was
  // drawn before.
  void poly(std::initializer_list<G> pts, bool closed = false) {
    bool first = true;
    for (G g : pts) {
      if (first)
        path_.moveTo(p(g));
      else
        path_.lineTo(p(g));
      first = false;
    }
    if (closed) path_.close();
  }
  // The outline of a rounded rectangle from (a.x + r, a.y), clockwise.
  void rrect(G a, G b, float r) {
    // Each corner's control points lie k from the ends of the curve, towards the corner of the
    // box. For r = 2, k is about 1.1.
    float k = kHandle * r;
    M({a.x + r, a.y});
    L({b.x - r, a.y});
    C({b.x - r + k, a.y}, {b.x, a.y + r - k}, {b.x, a.y + r});
    L({b.x, b.y - r});
    C({b.x, b.y - r + k}, {b.x - r + k, b.y}, {b.x - r, b.y});
    L({a.x + r, b.y});
    C({a.x + r - k, b.y}, {a.x, b.y - r + k}, {a.x, b.y - r});
    L({a.x, a.y + r});
    C({a.x, a.y + r - k}, {a.x + r - k, a.y}, {a.x + r, a.y});
    Z();
  }
  void circle(G c, float r) {
    // arc begins with its own move, so a circle can follow other shapes without a line joining
    // them.
    arc(c, r, 0, 2 * kPi);
    path_.close();
  }
  // From the point at angle `from` on the circle, through `sweep` radians.
  void arc(G c, float r, float from, float sweep) {
    gui::PointF cp = p(c);
    float rp = len(r);
    // The start is worked out from the same pixel centre and radius that the arc gets, so the two
    // meet exactly.
    path_.moveTo({cp.x + rp * std::cos(from), cp.y + rp * std::sin(from)});
    path_.arc(cp, rp, from, sweep);
  }
  // A filled disc in whole pixels.
  void dot(G c, float r) {
    // Truncation can leave a radius of 0, and then the dot is left out. A radius of 0.65 comes to
    // 0.648 px in a 24 px icon, so nothing is drawn; it first reaches a whole pixel at 38 px.
    float cx = std::trunc(gridToPx(c.x, S_)), cy = std::trunc(gridToPx(c.y, S_)), rp = std::trunc(len(r));
    if (rp <= 0) return;
    gui::Path d;
    d.circle({cx, cy}, rp);
    gui::fill(ops_, d, color_);
  }
  // Path commands.
  void M(G g) { path_.moveTo(p(g)); }
  void L(G g) { path_.lineTo(p(g)); }
  void C(G c1, G c2, G to) { path_.cubicTo(p(c1), p(c2), p(to)); }
  // Gives only a centre and a sweep, so the pen must already stand where the arc starts.
  void A(G centre, float sweep) { path_.arcAround(p(centre), sweep); }
  void Z() { path_.close(); }

  // Call it once, after the whole shape has been added: until then the strokes exist only in
  // path_.
  void finish() {
    if (path_.empty()) return;
    gui::StrokeStyle st;
    // Lines are 9% of the icon's size, 2.16 px at 24 px, but never thinner than one pixel, a limit
    // that takes hold at 11 px and below.
    st.width = std::max(1.f, 0.09f * float(S_));
    st.cap = gui::Cap::Round;
    st.join = gui::Join::Round;
    gui::stroke(ops_, path_, st, color_);
  }

 private:
  gui::Ops& ops_;
  int S_;
  gui::Color color_;
  gui::Path path_;
};

// Angles are in radians from the right-hand side and turn clockwise on screen, since y grows
// downwards; -kPi / 2 is straight up.
G polar(G c, float r, float angle) { return {c.x + r * std::cos(angle), c.y + r * std::sin(angle)}; }

void padlock(Pen& d, bool closed) {
  d.rrect({5, 11}, {19, 22}, 2);
  d.M({8, 11});
  d.L({8, 8});
  d.C({8, 4.7f}, {16, 4.7f}, {16, 8});
  // The body's top edge is at y = 11. Without this line the right leg of the shackle ends at y = 8
  // and hangs free, which is the open lock.
  if (closed) d.L({16, 11});
  d.dot({12, 16.5f}, 1.15f);
}

void speakerBody(Pen& d) { d.poly({{3, 10}, {7, 10}, {12, 6}, {12, 18}, {7, 14}, {3, 14}}, true); }

// Two lids mirrored about y = 12, with the iris as a separate circle.
void eye(Pen& d) {
  d.M({2, 12});
  d.C({6, 5.5f}, {18, 5.5f}, {22, 12});
  d.C({18, 18.5f}, {6, 18.5f}, {2, 12});
  d.Z();
  d.circle({12, 12}, 3);
}

void star(Pen& d) {
  G pts[10];
  // Ten corners 36 degrees apart, alternating between radius 10 and 4. The quarter turn taken off
  // puts the first tip at the top, (12, 2); the next corner is an inner one near (14.35, 8.76).
  for (int k = 0; k < 10; ++k) pts[k] = polar({12, 12}, k % 2 == 0 ? 10.f : 4.f, float(k) * 36 * kPi / 180 - kPi / 2);
  // poly takes an initializer_list, which cannot be made from an array, so the corners are spelled
  // out.
  d.poly({pts[0], pts[1], pts[2], pts[3], pts[4], pts[5], pts[6], pts[7], pts[8], pts[9]}, true);
}

// Adds one icon to the pen; apart from the dots nothing is painted here. The order of calls
// matters within a subpath, because L, C, A and Z continue from the point before them.
void shape(Pen& d, Kind kind) {
  switch (kind) {
    case iconLock: padlock(d, true); break;
    case iconMonitor:
      d.rrect({2, 4}, {22, 16}, 2);
      d.line({12, 16}, {12, 20});
      d.line({8, 20}, {16, 20});
      break;
    case iconChat:
      d.M({7, 17});
      d.L({5, 17});
      d.C({3.35f, 17}, {2, 15.65f}, {2, 14});
      d.L({2, 7});
      d.C({2, 5.35f}, {3.35f, 4}, {5, 4});
      d.L({19, 4});
      d.C({20.65f, 4}, {22, 5.35f}, {22, 7});
      d.L({22, 14});
      d.C({22, 15.65f}, {20.65f, 17}, {19, 17});
      d.L({11, 17});
      // The tail of the bubble: down to (7, 21), then Z closes straight up to the start at (7,
      // 17).
      d.L({7, 21});
      d.Z();
      break;
    case iconWindow:
      d.rrect({2, 4}, {22, 20}, 2);
      d.line({2, 9}, {22, 9});
      d.dot({5, 6.5f}, 0.65f);
      d.dot({8, 6.5f}, 0.65f);
      break;
    case iconSun:
      d.circle({12, 12}, 4);
      for (int k = 0; k < 8; ++k) {
        // Eight rays 45 degrees apart, from radius 6.5 to 9, which leaves a gap of 2.5 around the
        // disc.
        float a = float(k) * kPi / 4;
        d.line(polar({12, 12}, 6.5f, a), polar({12, 12}, 9, a));
      }
      break;
    case iconMoon:
      d.M({17, 4.7f});
      // The outer edge runs about 240 degrees around (12, 12) from the point set by M, at a radius
      // of about 8.85. The curve after it returns to that point and hollows out the crescent.
      d.A({12, 12}, 4.19f);
      d.C({15.2f, 18.6f}, {15.2f, 5.4f}, {17, 4.7f});
      d.Z();
      break;
    case iconSunrise:
      // Half a turn from the left end (7, 17) over the top at (12, 12) to (17, 17), both ends on
      // the horizon line.
      d.arc({12, 17}, 5, kPi, kPi);
      d.line({3, 17}, {21, 17});
      d.line({12, 7}, {12, 3});
      d.line({5, 10}, {7, 12});
      d.line({19, 10}, {17, 12});
      break;
    case iconSpeaker:
      speakerBody(d);
      // The wave is symmetric about the horizontal, from -0.9 to 0.9 radians.
      d.arc({12, 12}, 5, -0.9f, 1.8f);
      break;
    case iconSpeakerMuted:
      speakerBody(d);
      d.line({15, 10}, {21, 14});
      d.line({21, 10}, {15, 14});
      break;
    case iconCollapse:
      d.poly({{8, 9}, {12, 13}, {16, 9}});
      d.line({7, 18}, {17, 18});
      break;
    case iconPeople:
      d.circle({9, 8}, 3);
      d.M({3, 20});
      d.L({3, 18});
      d.C({3, 14}, {15, 14}, {15, 18});
      d.L({15, 20});
      // The second person shows only the right side of the head and one shoulder, so it seems to
      // stand behind the first.
      d.arc({15.5f, 8}, 3, -1.57f, 2.6f);
      d.M({18, 14});
      d.C({20.5f, 15}, {21, 16.5f}, {21, 20});
      break;
    case iconRefresh:
      // Two arcs of about 120 degrees start half a turn apart (-2.62 and 0.52), and each is
      // followed by the arrowhead at its leading end.
      d.arc({12, 12}, 8, -2.62f, 2.1f);
      d.poly({{18.5f, 5}, {19, 9}, {15, 9.5f}});
      d.arc({12, 12}, 8, 0.52f, 2.1f);
      d.poly({{5.5f, 19}, {5, 15}, {9, 14.5f}});
      break;
    case iconEye: eye(d); break;
    case iconEyeOff:
      eye(d);
      d.line({4, 20}, {20, 4});
      break;
    case iconCheck: d.poly({{5, 13}, {10, 18}, {19, 7}}); break;
    case iconCancel:
      d.circle({12, 12}, 9);
      d.line({9, 9}, {15, 15});
      d.line({15, 9}, {9, 15});
      break;
    case iconClose:
      d.line({6, 6}, {18, 18});
      d.line({18, 6}, {6, 18});
      break;
    case iconWarning:
      d.poly({{12, 3}, {22, 20}, {2, 20}}, true);
      d.line({12, 10}, {12, 15});
      d.dot({12, 17.5f}, 0.75f);
      break;
    case iconStar: star(d); break;
    case iconStarOff:
      star(d);
      d.line({4, 20}, {20, 4});
      break;
    case iconPencil:
      d.poly({{17, 4}, {20, 7}, {8, 19}, {4, 20}, {5, 16}}, true);
      d.line({14, 7}, {17, 10});
      break;
    case iconClock:
      d.circle({12, 12}, 9);
      d.poly({{12, 7}, {12, 12}, {15.5f, 14}});
      break;
    case iconUnlock: padlock(d, false); break;
    case iconPopOut:
      d.M({12, 5});
      d.L({7, 5});
      d.C({5.35f, 5}, {4, 6.35f}, {4, 8});
      d.L({4, 17});
      d.C({4, 18.65f}, {5.35f, 20}, {7, 20});
      d.L({16, 20});
      d.C({17.65f, 20}, {19, 18.65f}, {19, 17});
      d.L({19, 12});
      d.line({13, 11}, {21, 3});
      d.poly({{16, 3}, {21, 3}, {21, 8}});
      break;
    case iconArrowLeft:
      d.line({20, 12}, {4, 12});
      d.poly({{10, 6}, {4, 12}, {10, 18}});
      break;
    case iconKey:
      d.circle({8, 16}, 3.5f);
      d.line({10.5f, 13.5f}, {20, 4});
      d.line({17, 7}, {20, 10});
      d.line({14, 10}, {16, 12});
      break;
    case iconArrowRight:
      d.line({4, 12}, {20, 12});
      d.poly({{14, 6}, {20, 12}, {14, 18}});
      break;
    case iconNetwork:
      d.rrect({10, 2}, {14, 6}, 1);
      d.rrect({2, 16}, {6, 20}, 1);
      d.rrect({18, 16}, {22, 20}, 1);
      d.line({12, 6}, {12, 11});
      d.poly({{4, 16}, {4, 11}, {20, 11}, {20, 16}});
      break;
    case iconPulse: d.poly({{2, 12}, {7, 12}, {10, 5}, {14, 19}, {17, 12}, {22, 12}}); break;
    case iconCircles:
      d.circle({9, 9.75f}, 4.25f);
      d.circle({15, 9.75f}, 4.25f);
      d.circle({12, 15}, 4.25f);
      break;
    case iconAperture:
      d.circle({12, 12}, 9);
      for (int k = 0; k < 6; ++k) {
        float a = float(k) * kPi / 3;
        // Each blade runs from the inner radius 4.56 to the rim, ending 1.68 radians (about 96
        // degrees) further round, which gives the slanted look.
        d.line(polar({12, 12}, 4.56f, a), polar({12, 12}, 9, a + 1.68f));
      }
      break;
    case iconPower:
      // The sweep leaves a gap of about 1.18 radians centred on the top, where the vertical line
      // passes through.
      d.arc({12, 13}, 8, -0.98f, 5.1f);
      d.line({12, 3}, {12, 11});
      break;
    case iconPanelTop:
      d.rrect({3, 4}, {21, 20}, 2);
      d.line({3, 9}, {21, 9});
      break;
    case iconPanelSide:
      d.rrect({3, 4}, {21, 20}, 2);
      d.line({9, 4}, {9, 20});
      break;
    case iconKeyboard:
      d.rrect({2, 7}, {22, 18}, 2);
      // The keys are short strokes rather than dots, so they still show at sizes where a dot would
      // truncate to nothing.
      d.line({5.5f, 10.5f}, {6.5f, 10.5f});
      d.line({9.5f, 10.5f}, {10.5f, 10.5f});
      d.line({13.5f, 10.5f}, {14.5f, 10.5f});
      d.line({17.5f, 10.5f}, {18.5f, 10.5f});
      d.line({8, 14.5f}, {16, 14.5f});
      break;
    case iconFolder:
      d.M({22, 18});
      d.L({22, 8});
      d.C({22, 6.9f}, {21.1f, 6}, {20, 6});
      d.L({11, 6});
      d.L({9, 4});
      d.L({4, 4});
      d.C({2.9f, 4}, {2, 4.9f}, {2, 6});
      d.L({2, 18});
      d.C({2, 19.1f}, {2.9f, 20}, {4, 20});
      d.L({20, 20});
      d.C({21.1f, 20}, {22, 19.1f}, {22, 18});
      d.Z();
      break;
    case iconFloppy:
      d.rrect({4, 4}, {20, 20}, 2);
      d.poly({{8, 4}, {8, 9}, {16, 9}, {16, 4}});
      d.poly({{7, 20}, {7, 14}, {17, 14}, {17, 20}});
      break;
    case iconLanguage:
      d.line({11, 2}, {13, 4.2f});
      d.line({4, 7}, {20, 7});
      d.line({17, 7}, {4, 22});
      d.line({7, 7}, {20, 22});
      break;
    default: break;
  }
}

}  // namespace

float gridToPx(float c, int S) {
  // Halves round towards zero (10.5 gives 0.4375, drawn at 0.437), as the
  // icons were designed.
  double thousandths = double(c) / 24.0 * 1000.0;
  // Taking 0.5 off before ceil sends exact halves down, and working on the absolute value makes
  // negative input mirror positive. For c = 10 and S = 24, 416.67 becomes 417 and the result is
  // 10.008 px: only the fraction is rounded, not the pixel value.
  double r = std::ceil(std::fabs(thousandths) - 0.5);
  double frac = std::copysign(r, thousandths) / 1000.0;
  return float(frac * double(S));
}

gui::Dimensions Draw(gui::Context& ctx, Kind kind, gui::Color color, float sizeDp) {
  // A negative size becomes 0, which draws nothing and takes up no room.
  int S = std::max(0, ctx.dp(sizeDp));
  if (S > 0 && kind >= kFirstKind && kind <= kLastKind) {
    Pen pen(ctx.ops, S, color);
    shape(pen, kind);
    pen.finish();
  }
  return {{S, S}, 0};
}

}  // namespace uiicon
