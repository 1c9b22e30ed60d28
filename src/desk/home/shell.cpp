// The Home's construction and its frame: the snapshot, the click dispatch,
// then the rail and the current page, with the Home's toast over them.
#include <atomic>
#include <cstdlib>
#include <string_view>

#include "brand/brand.hpp"
#include "clipboard/clipboard.hpp"
#include "desk/home/home_parts.hpp"
#include "desk/window.hpp"
#include "gui/layout.hpp"
#include "gui/ops.hpp"
#include "theme/palettes.hpp"
#include "theme/store.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/files/opener.hpp"
#include "viewerapp/home/hoststart.hpp"
#include "viewerapp/session/prefs.hpp"
#include "viewerapp/views/common/openurl.hpp"
#include "viewerapp/views/ui.hpp"
#include "vyrkit/shared_draw.hpp"
#include "vyrkit/vyr_list.hpp"

namespace viewerapp {

namespace {

std::mutex updateHookMu;
updateCheckFunc& updateHook() {
  // Kept to the end of the process: a late check may still read it.
  static auto* f = new updateCheckFunc;
  return *f;
}

// The Home theme's colours from the Home palette of this thread.
void paintTheme(gui::Theme& th) {
  const auto& p = theme::homePalette();
  th.palette.bg = p.homeSurface;
  th.palette.fg = p.homeText;
  th.palette.contrastBg = p.homeAccent;
}

// The demo (scripts/run --demo) shows the Home as the builds that run the
// host component inside the process do, with the Keys page, over the demo
// host's Local Host API; nothing else sets this.
bool demoHostInside() {
  const char* v = std::getenv("VYR_DEMO_HOST_INSIDE");
  return v && std::string_view(v) == "1";
}

}  // namespace

void setHomeUpdateCheck(updateCheckFunc f) {
  std::lock_guard lk(updateHookMu);
  updateHook() = std::move(f);
}

base::Clock& vyrHome::clock() const { return state ? state->clock() : base::systemClock(); }

std::function<void(std::string_view)> vyrHome::noticeReporter() {
  return [box = notice, st = state](std::string_view text) {
    {
      std::lock_guard lk(box->mu);
      box->text = std::string(text);
    }
    if (st && st->invalidate) st->invalidate();
  };
}

void vyrHome::showPendingNotice() {
  std::string text;
  {
    std::lock_guard lk(notice->mu);
    text.swap(notice->text);
  }
  // Toasts are drawn as given: the notice is put in the current language here.
  if (!text.empty()) showToastFor(std::string(uitext::T(text)), std::chrono::seconds(6), clock());
}

std::unique_ptr<vyrHome> newVYRHome(std::shared_ptr<gui::Window> w,
                                    std::function<void(const std::string&, const std::string&)> connect,
                                    homeDeps deps) {
  // 1. The palette of the stored mode (the older preferences as fallback).
  theme::setVYRHomeTheme(theme::Load([]() -> std::optional<theme::Mode> {
    if (auto m = legacyViewerTheme()) return theme::Mode(*m);
    return std::nullopt;
  }));
  // 2. The language, once.
  (void)currentLang();
  auto h = std::make_unique<vyrHome>();
  // 3. The Home theme with the product typography.
  brand::ApplyTypography(h->th);
  paintTheme(h->th);
  // 4. The record.
  h->connect = std::move(connect);
  h->viewerOn = viewerEnabled;
  h->embedded = embeddedHost || demoHostInside();
  h->section = h->viewerOn ? pageConnect : pageShare;
  h->hostPresent = [] { return hostComponentPresent(); };
  {
    std::lock_guard lk(updateHookMu);
    h->checkUpdate = updateHook();
  }
  h->openFile = [](const std::string& p, std::function<void(std::string)> failed) {
    return openWithDefaultApp(p, std::move(failed));
  };
  h->openLink = [](const std::string& u, std::function<void(std::string)> failed) {
    return openURL(u, std::move(failed));
  };
  h->setClipboard = [](const std::string& t) { return clipboard::system()->SetText(t).has_value(); };
  // Redraws from background work go through the toolkit's invalidator,
  // which outlives the window safely.
  std::shared_ptr<gui::Invalidator> inv = w ? w->invalidator() : nullptr;
  deps.embeddedHost = h->embedded;
  h->state = newVYRHomeState(
      [inv] {
        if (inv) inv->invalidate();
      },
      std::move(deps));

  // The fields, every one a single line.
  auto field = [](vyrkit::vyrInput& f, vyrkit::inputKind k, bool submit) {
    f.kind = k;
    f.singleLine = true;
    f.submit = submit;
    f.mask = k == vyrkit::InputSecret ? vyrkit::kSecretMask : 0;
  };
  field(h->targetEd, vyrkit::InputHostAddress, true);
  // The target field takes what the target splitter takes, as the session
  // tab's does (IDs, addresses, host names, ports).
  h->targetEd.filter = kHostFieldChars;
  field(h->keyEd, vyrkit::InputSecret, false);
  field(h->pinEd, vyrkit::InputSecret, false);
  field(h->hostKeyEd, vyrkit::InputSecret, false);
  field(h->hostChatEd, vyrkit::InputFreeText, true);
  field(h->nickEd, vyrkit::InputPlain, true);

  h->monitor = base::TaskThread("Home host monitor", [st = h->state](std::stop_token stop) { st->runHostMonitor(stop); });
  return h;
}

namespace {

gui::Dimensions sections(vyrHome& h, gui::Context& ctx) {
  if (h.section < 0 || h.section > 3) h.section = pageConnect;
  if (h.section != h.lastSection) {
    h.lastSection = h.section;
    h.homeList = gui::ListState{};  // a newly chosen page starts at its top
  }
  // The Connect page with recent targets fills a large enough window.
  if (connectFills(h, ctx)) return connectPageFill(h, ctx);
  auto page = [&](gui::Context& c, int) -> gui::Dimensions {
    switch (h.section) {
      case pageShare: return sharePage(h, c);
      case pageSettings: return settingsPage(h, c);
      case pageKeys: return keysPage(h, c);
      default: return connectPage(h, c);
    }
  };
  return vyrkit::vyrList(h.th, h.homeList, 1, page, ctx);
}

gui::Dimensions layoutHome(vyrHome& h, gui::Context& ctx) {
  const gui::Size max = ctx.constraints.max;
  auto rail = [&](gui::Context& c) {
    gui::Context rc = c.with(gui::Constraints::exact({c.dp(238), max.h}));
    return sidebar(h, rc);
  };
  auto pageArea = [&](gui::Context& c) {
    gui::Context pc = c.with(gui::Constraints::exact(c.constraints.max));
    return gui::Inset{25, 30, 24, 30}.layout(pc, [&](gui::Context& in) {
      gui::Context ic = in.with(in.constraints);
      ic.constraints.min = {0, 0};
      sections(h, ic);
      return gui::Dimensions{in.constraints.max, 0};
    });
  };
  gui::Flex row{gui::Axis::Horizontal};
  return row.layout(ctx, {gui::Rigid(rail), gui::Flexed(1, pageArea)});
}

}  // namespace

gui::Dimensions layout(vyrHome& h, gui::Context& ctx) {
  // 1. The snapshot.
  if (h.state) h.fs = h.state->frame();
  // 2. Every click of the last frame, before anything is drawn.
  handle(h, ctx);
  h.showPendingNotice();
  paintTheme(h.th);
  // 3. The background.
  const gui::Size max = ctx.constraints.max;
  vyrkit::paintRect(max.w, max.h, theme::homePalette().homeBg, ctx);
  // 4. The Home with its toast layer over it.
  gui::Context full = ctx.with(gui::Constraints::exact(max));
  gui::Stack st;
  st.layout(full, {gui::Stacked([&](gui::Context& c) { return layoutHome(h, c); }),
                   gui::Expanded([&](gui::Context& c) { return h.layoutToast(h.th, c); })});
  // 5. Over everything: the question of the changes kept from the last end.
  keptPrompt(h, full);
  return {max, 0};
}

}  // namespace viewerapp
