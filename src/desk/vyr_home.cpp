/*
 * Builds the Home and draws it as two centred cards, a connect form and a summary of this
 * computer. A submitted target is not opened at once: submit hands it to a detached thread that
 * probes it, the outcome comes back through h.check under its mutex, and the next layout picks it
 * up in takeCheck, which either calls connect or leaves a message in connectErr. The second card
 * is drawn from a snapshot of the state that a monitor thread runs on.
 */
#include "desk/vyr_home.hpp"

#include <thread>

#include "base/strings.hpp"
#include "brand/brand.hpp"
#include "gui/layout.hpp"
#include "theme/palettes.hpp"
#include "theme/store.hpp"
#include "viewerapp/session/target.hpp"
#include "vyrkit/vyr_components.hpp"

namespace viewerapp {

std::unique_ptr<vyrHome> newVYRHome(std::shared_ptr<gui::Window> w,
                                    std::function<void(const std::string&, const std::string&)> connect) {
  auto h = std::make_unique<vyrHome>();
  // Without a window the invalidator stays null and the state's redraw callback does nothing.
  std::shared_ptr<gui::Invalidator> inv = w ? w->invalidator() : nullptr;
  h->state = newVYRHomeState([inv] {
    if (inv) inv->invalidate();
  });
  // The thread holds its own copy of the state pointer rather than a reference to the Home, and
  // the stop token is how it is told to end.
  h->monitor = std::jthread([st = h->state](std::stop_token stop) { st->runHostMonitor(stop); });
  brand::ApplyTypography(h->th);
  h->connect = std::move(connect);
  h->win = w;
  h->probe = [](const std::string& target) { return probeVYRTarget(target); };
  theme::setVYRHomeTheme(theme::Current());
  theme::applyViewerPalette(h->th, theme::viewerPalette());
  return h;
}

namespace {

// The Connect button or Enter: the target is checked first, on a task of
// its own, and the session opens in the frame that finds it reachable.
void submit(vyrHome& h) {
  // Blanks around the target are dropped, so a field holding only spaces counts as empty. That
  // return comes before h.check is touched, so a check already under way carries on.
  const std::string t(base::trimSpace(h.target.text()));
  if (t.empty()) {
    h.connectErr = "Enter a remote ID or LAN address.";
    return;
  }
  auto check = h.check;
  {
    std::lock_guard lk(check->mu);
    // A second press is dropped even if the field has changed since: the running check keeps the
    // target and key it began with.
    if (check->running) return;  // one check at a time
    check->running = true;
    check->done = false;
    check->target = t;
    check->key = std::string(base::trimSpace(h.key.text()));
  }
  h.connectErr.clear();
  auto probe = h.probe;
  // The thread gets copies of the check pointer, the probe and the text, never h itself. The
  // window is held weakly, so a slow probe does not keep a closed window alive.
  std::weak_ptr<gui::Window> win = h.win;
  std::thread([check, probe, win, t] {
    // The probe runs outside the lock, because checking() takes the same mutex while a frame is
    // drawn and would stall it. An empty problem means reachable, which is also the outcome when
    // no probe is set.
    std::string problem = probe ? probe(t) : std::string();
    {
      // All three fields change under one lock, so a frame that sees done also sees the problem
      // that belongs to it.
      std::lock_guard lk(check->mu);
      check->problem = std::move(problem);
      check->running = false;
      check->done = true;
    }
    if (auto w = win.lock()) w->invalidate();
  }).detach();
}

// A check that ended since the last frame: the session opens, or its
// problem is shown under the form.
void takeCheck(vyrHome& h) {
  std::string target, key, problem;
  {
    std::lock_guard lk(h.check->mu);
    if (!h.check->done) return;
    // Clearing done makes each outcome count once; otherwise every later frame would connect
    // again.
    h.check->done = false;
    target = std::move(h.check->target);
    key = std::move(h.check->key);
    problem = std::move(h.check->problem);
  }
  if (!problem.empty()) {
    h.connectErr = std::move(problem);
    return;
  }
  // Called after the lock is released, with the values as they were submitted, not what the fields
  // hold now.
  if (h.connect) h.connect(target, key);
}

bool checking(vyrHome& h) {
  std::lock_guard lk(h.check->mu);
  return h.check->running;
}

// The ten digits of an ID in groups of three, three and four.
std::string groupedID(const std::string& id) {
  // "1234567890" becomes "123 456 7890"; an ID of another length is returned unchanged.
  if (id.size() != 10) return id;
  return id.substr(0, 3) + " " + id.substr(3, 3) + " " + id.substr(6);
}

// This computer as its host component reports it.
gui::Dimensions hostCard(const gui::Theme& th, const vyrFrameSnap& f, gui::Context& k) {
  const auto& hp = theme::homePalette();
  const gui::Color danger = theme::viewerPalette().danger;
  struct line {
    std::string text;
    gui::Color c;
    int weight;
    float size;
  };
  std::vector<line> lines;
  // Online wins over starting, and the error text is shown only when neither holds.
  if (f.online) {
    lines.push_back({f.host.Name.empty() ? std::string("This computer") : f.host.Name, hp.homeText, gui::weight::Bold, 16});
    if (!f.host.ID.empty()) lines.push_back({"ID " + groupedID(f.host.ID), hp.homeText, gui::weight::Medium, 13});
    if (!f.share.Text.empty())
      lines.push_back({f.share.Text, f.share.State == "off" ? danger : hp.homeMuted, gui::weight::Normal, 11});
    lines.push_back({f.host.Viewers == 1 ? std::string("1 viewer connected")
                                         : std::to_string(f.host.Viewers) + " viewers connected",
                     hp.homeMuted, gui::weight::Normal, 11});
  } else if (f.starting) {
    lines.push_back({"Starting the host component…", hp.homeMuted, gui::weight::Medium, 13});
  } else {
    lines.push_back({"The host component does not answer.", hp.homeText, gui::weight::Medium, 13});
    if (!f.hostErr.empty()) lines.push_back({f.hostErr, danger, gui::weight::Normal, 11});
  }
  // Widgets are references and labels view their text: both stay put here
  // until the layout is done.
  std::vector<vyrkit::LabelWidget> labels;
  labels.reserve(lines.size() + 1);
  labels.push_back(vyrkit::vyrKicker(th, "THIS DEVICE"));
  // The loop variable must stay a reference: the label views l.text, and a copy would be gone
  // after each pass.
  for (const auto& l : lines) labels.push_back(vyrkit::vyrLabel(th, std::string_view(l.text), l.c, l.weight, l.size));
  auto gap = [](gui::Context& s) { return gui::Spacer(s, 0, 5); };
  std::vector<gui::FlexChild> rows;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Gaps go between labels only: five labels give four gaps, nine rows in all.
    if (i) rows.push_back(gui::Rigid(gap));
    rows.push_back(gui::Rigid(labels[i]));
  }
  gui::Flex col{gui::Axis::Vertical};
  return col.layout(k, rows);
}

}  // namespace

gui::Dimensions layout(vyrHome& h, gui::Context& ctx) {
  // Comes before the clicks, since submit clears done and overwrites the target and key: an
  // outcome already waiting would be lost.
  takeCheck(h);
  while (h.connectBtn.clicked(ctx)) submit(h);
  for (auto* field : {&h.target, &h.key})
    for (const auto& e : field->events(ctx))
      if (e.kind == gui::EditorEvent::Submit) submit(h);

  // One copy serves the whole frame, so the lines of the host card agree with each other.
  const vyrFrameSnap snap = h.state ? h.state->frame() : vyrFrameSnap{};
  const auto& hp = theme::homePalette();
  const gui::Theme& th = h.th;
  gui::fillRect(ctx.ops, gui::RectF(gui::Rect::fromSize(ctx.constraints.max)), hp.homeBg);
  gui::Dimensions d = vyrkit::vyrCentered(
      [&](gui::Context& c) {
        // The column is at most 440 dp wide and shrinks with a narrower window.
        gui::Context cc = c.with({{0, 0}, {std::min(c.constraints.max.w, c.dp(440)), c.constraints.max.h}});
        auto connectCard = [&](gui::Context& kc) {
          return vyrkit::vyrCard(
            [&](gui::Context& k) {
              gui::Flex col{gui::Axis::Vertical};
              return col.layout(
                  k, {gui::Rigid(vyrkit::vyrKicker(th, "QUICK CONNECT")),
                      gui::Rigid([&](gui::Context& s) { return gui::Spacer(s, 0, 6); }),
                      gui::Rigid(vyrkit::vyrLabel(th, "Connect to a computer", hp.homeText, gui::weight::Bold, 18)),
                      gui::Rigid([&](gui::Context& s) { return gui::Spacer(s, 0, 4); }),
                      gui::Rigid(vyrkit::vyrLabel(th, "Type its ten-digit ID or its address, and its key if it has one.",
                                                  hp.homeMuted, gui::weight::Normal, 11)),
                      gui::Rigid([&](gui::Context& s) { return gui::Spacer(s, 0, 14); }),
                      gui::Rigid([&](gui::Context& s) {
                        return vyrkit::vyrHomeEditor(th, h.target, "Computer ID or address", s);
                      }),
                      gui::Rigid([&](gui::Context& s) { return gui::Spacer(s, 0, 6); }),
                      gui::Rigid([&](gui::Context& s) {
                        return vyrkit::vyrHomeEditor(th, h.key, "End-to-end key (optional)", s);
                      }),
                      gui::Rigid([&](gui::Context& s) { return gui::Spacer(s, 0, 12); }),
                      gui::Rigid([&](gui::Context& s) {
                        // Only the caption changes during a check; the button still takes clicks,
                        // and submit ignores them.
                        return vyrkit::vyrButton(th, h.connectBtn, checking(h) ? "Checking…" : "Connect",
                                                 vyrkit::ButtonBrand, s);
                      }),
                      gui::Rigid([&](gui::Context& s) {
                        // With no error the row has no size, and its spacing goes with it.
                        if (h.connectErr.empty()) return gui::Dimensions{};
                        return gui::Inset{10, 0, 0, 0}.layout(
                            s, vyrkit::vyrLabel(th, h.connectErr, theme::viewerPalette().danger, gui::weight::Medium, 11));
                      })});
            },
            20, kc);
        };
        gui::Flex stack{gui::Axis::Vertical};
        return stack.layout(cc, {gui::Rigid(connectCard), gui::Rigid([](gui::Context& s) { return gui::Spacer(s, 0, 14); }),
                                 gui::Rigid([&](gui::Context& k) { return vyrkit::vyrCard([&](gui::Context& in) { return hostCard(th, snap, in); }, 20, k); })});
      },
      ctx);
  // Reports the whole area, which the background filled, not the size of the cards.
  return {ctx.constraints.max, d.baseline};
}

}  // namespace viewerapp
