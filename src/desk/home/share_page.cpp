// The Share page: who is connected and what the session costs in traffic,
// the status card with the ID to hand out and the status line, the offer
// to install the service, and the host chat with its composer. A pure view
// of the frame's copy; every click is carried out by the Home's dispatch.
#include <chrono>
#include <ctime>

#include "desk/home/home_parts.hpp"
#include "desk/home/page_kit.hpp"
#include "grantui/grantui.hpp"
#include "theme/palettes.hpp"
#include "uikit/card.hpp"
#include "uikit/rows.hpp"
#include "uikit/wrap.hpp"
#include "uitext/uitext.hpp"
#include "vyrkit/human_text.hpp"
#include "vyrkit/marks.hpp"

namespace viewerapp {

using namespace homekit;

namespace {

// Draws the Share page from h.fs, the snapshot that layout() takes at the start of the frame,
// after which it handles the last frame's clicks and only then draws. sharePage stacks the cards
// in one column; small text helpers turn the snapshot's numbers and names into strings before the
// widgets are built. The buttons and the editor are members of vyrHome and are only laid out here,
// so the one thing this code writes is h.chatSeen. The drawing lambdas capture locals by
// reference, so each must be laid out before the function that built it returns.
const gui::Color kWhite = gui::Color::rgb(0xFFFFFF);
constexpr std::size_t kChatShown = 8;
constexpr std::size_t kChatChars = 4096;  // of one message drawn

// Uses the frame's own time instead of reading a clock, so the texts of one frame agree with each
// other.
std::int64_t unixNow(const gui::Context& ctx) {
  return std::chrono::duration_cast<std::chrono::seconds>(ctx.now.time_since_epoch()).count();
}

// "14:05" of a Unix second in local time.
std::string clockText(std::int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  // localtime_r fills the local tm, not a shared static buffer, and returns null for a time it
  // cannot represent; the text is then empty.
  if (!localtime_r(&tt, &tm)) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", tm.tm_hour, tm.tm_min);
  return buf;
}

}  // namespace

std::string dataDetail(const vyrHostStatus& s) {
  std::string out = uitext::FillTexts(uitext::T("%s sent"), {vyrkit::humanSize(std::int64_t(s.BytesUp))});
  // One non-zero route is enough to show both, so a session carried only by the relay still lists
  // its direct share as zero.
  if (s.DirectBytes != 0 || s.RelayBytes != 0)
    out += uitext::FillTexts(uitext::T(" · direct %s · relay %s"), {vyrkit::humanSize(std::int64_t(s.DirectBytes)),
                                                                    vyrkit::humanSize(std::int64_t(s.RelayBytes))});
  return out;
}

// Joins the facts that are known with " · ", each under its own condition. An empty result is
// normal, and sessionCard then leaves the line out. The status and the session list are separate
// values, so a positive viewer count doesn't prove that the list has a front element; hence the
// repeated empty checks.
std::string sessionDetail(const vyrHostStatus& s, const std::vector<vyrHostSession>& sessions, std::int64_t now) {
  std::string out;
  auto part = [&](const std::string& t) { out += (out.empty() ? "" : " · ") + t; };
  // The start is counted back from now: with 300 seconds elapsed at 14:05 the text says 14:00.
  // Only the first session supplies the time and the transport, even when several are connected.
  if (!sessions.empty() && sessions.front().Seconds > 0)
    part(uitext::FillTexts(uitext::T("since %s"), {clockText(now - sessions.front().Seconds)}));
  if (!sessions.empty() && !sessions.front().Transport.empty()) part(base::displaySafe(sessions.front().Transport));
  if (s.BytesUp != 0) part(dataDetail(s));
  if (s.Viewers > 1) part(uitext::FillGrouped(uitext::T("%d sessions"), {std::int64_t(s.Viewers)}));
  return out;
}

// An installed service wins over the autostart entry, even when it is stopped. The results are
// untranslated keys: the caller passes them through uitext::T, so a changed wording here needs the
// same change in the translations.
std::string startMode(const vyrServiceStatus& sv, const vyrAutostartStatus& au) {
  if (sv.Installed) return sv.Running ? "as a service" : "as a service · stopped";
  if (au.Installed) return "after sign-in";
  return "only while VYR is open";
}

gui::Dimensions shareStatusLine(vyrHome& h, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  const vyrFrameSnap& fs = h.fs;
  const bool off = fs.share.State == "off";
  // The danger colour needs both the "off" state and a text to show; a text in another state keeps
  // the ok colour.
  const gui::Color ink = !fs.share.Text.empty() && off ? vp.danger : p.chromeOk;
  const std::string verdict = fs.share.Text.empty() ? std::string(uitext::T("Online — ready for support"))
                                                    : base::displaySafe(fs.share.Text);
  std::vector<std::string> texts;
  if (!fs.host.Name.empty()) texts.push_back(base::displaySafe(fs.host.Name) + std::string(uitext::T(" · this computer")));
  texts.emplace_back(uitext::T("direct first · relay fallback"));
  const std::string mode = startMode(fs.service, fs.autostart);
  texts.push_back(std::string(uitext::T("starts with the system · ")) + std::string(uitext::T(mode)));
  if (!fs.host.RelayTodayLine.empty())
    texts.push_back(std::string(uitext::T("relay today ")) + base::displaySafe(fs.host.RelayTodayLine));
  std::vector<seq::item> items;
  items.reserve(texts.size() + 1);
  // The item is captured by value because it is a parameter of inset and is gone by the time the
  // returned widget is laid out.
  auto inset = [](seq::item w) -> seq::item {
    return [w](gui::Context& c) { return gui::Inset{0, 12, 3, 0}.layout(c, w); };
  };
  items.push_back(inset([&](gui::Context& c) {
    seq r;
    r.add([&](gui::Context& d) { return vyrkit::statusDotViewer(d, ink, 7); });
    r.add(gapW(6));
    r.add(vyrkit::vyrLabelOne(h.th, std::string_view(verdict), ink, gui::weight::Bold, 10).verbatim());
    return r.row(c, 0);
  }));
  // The labels take views into texts, which is complete by now; adding to it after this point
  // could move the strings under them. The strings are already translated or come from the host,
  // hence verbatim.
  for (const auto& t : texts)
    items.push_back(inset(vyrkit::vyrLabelOne(h.th, std::string_view(t), p.chromeMuted, gui::weight::Medium, 10).verbatim()));
  std::vector<gui::Widget> refs(items.begin(), items.end());
  return uikit::Wrap(ctx, 0, refs);
}

gui::Dimensions sessionCard(vyrHome& h, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  const vyrFrameSnap& fs = h.fs;
  // A name in InControl decides the whole look: it selects the title and turns the card from gold
  // to the danger colour.
  const bool control = !fs.host.InControl.empty();
  const gui::Color banner = control ? vp.danger : theme::vyrGoldDeep;
  std::string title;
  if (control) {
    title = base::displaySafe(fs.host.InControl) + std::string(uitext::T(" has full control"));
  } else {
    std::string who = fs.sessions.empty() ? std::string() : base::displaySafe(fs.sessions.front().Who);
    // Checked after the display filter, so it covers an empty session list as well as a name of
    // which nothing is left to show.
    if (who.empty()) who = uitext::T("Somebody");
    title = who + std::string(uitext::T(" is viewing the screen"));
  }
  const std::string detail = sessionDetail(fs.host, fs.sessions, unixNow(ctx));
  const grantui::Style gs = grantui::homeGrantStyle();
  auto text = [&](gui::Context& c) {
    seq s;
    s.add(vyrkit::vyrLabel(h.th, std::string_view(title), p.homeText, gui::weight::Bold, 14).verbatim());
    if (!detail.empty())
      s.add(vyrkit::vyrLabel(h.th, std::string_view(detail), p.homeMuted, gui::weight::Medium, 10).verbatim());
    // What became of "End session" (and of the viewers' own buttons).
    s.add([&](gui::Context& l) { return actionLine(h, outcomeAt::viewers, 4, l); });
    return fullColumn(s, c);
  };
  uikit::Card card;
  // Fill and border share the banner colour at different strengths: 31 of 255 is about 12 percent,
  // 96 about 38 percent.
  card.Fill = banner.withAlpha(31);
  card.Border = banner.withAlpha(96);
  card.Radius = 14;
  card.Padding = 12;
  card.FullWidth = true;
  gui::Context fc = ctx.with(ctx.constraints);
  // Raising the minimum width to the maximum makes the card span the column whatever the length of
  // its text. The change is made on a copy of the context, so the caller's constraints stay as
  // they were.
  fc.constraints.min.w = fc.constraints.max.w;
  return card.Layout(fc, [&](gui::Context& in) {
    seq r;
    r.add(text);
    r.add(gapW(12));
    r.add([&](gui::Context& s) { return gs.Small(s, h.th, {"End session", grantui::ActionDanger, &h.endAllBtn}); });
    gui::Context rc = in.with(in.constraints);
    rc.constraints.min.w = rc.constraints.max.w;
    return r.row(rc, 0, 0);
  });
}

// sharePage draws this row only while the snapshot reports no installed service, so the row and
// the outcome line in it go away together once the service shows up as installed.
gui::Dimensions serviceRow(vyrHome& h, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  auto body = [&](gui::Context& k) {
    seq r;
    r.add([&](gui::Context& c) {
      seq s;
      s.add(vyrkit::vyrLabel(h.th, "Not installed as a service yet", p.homeText, gui::weight::Bold, 13));
      s.add(gapH(2));
      s.add(vyrkit::vyrLabel(h.th,
                             "Without it the Host runs only while VYR is open, or from your autostart entry after you "
                             "sign in.",
                             p.homeMuted, gui::weight::Normal, 10));
      // What became of the install asked for.
      s.add([&](gui::Context& l) { return actionLine(h, outcomeAt::component, 4, l); });
      return fullColumn(s, c);
    });
    r.add(gapW(14));
    r.add([&](gui::Context& c) {
      return vyrHomeButton(h.th, h.installBtn, "Install service", p.homeAccentStrong, kWhite, c);
    });
    gui::Context rc = k.with(k.constraints);
    rc.constraints.min.w = rc.constraints.max.w;
    return r.row(rc, 0, 0);
  };
  gui::Context fc = ctx.with(ctx.constraints);
  fc.constraints.min.w = fc.constraints.max.w;
  return vyrkit::vyrHomePanel(p.homeSurface, p.homeLine, 14, 14, fc, body);
}

// Draws the newest messages with the latest at the bottom, then the composer, which is there even
// when no message has arrived.
gui::Dimensions hostChatCard(vyrHome& h, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  const auto& msgs = h.fs.chat.Messages;
  auto body = [&](gui::Context& k) {
    seq col;
    col.add(vyrkit::vyrLabel(h.th, "HOST CHAT", p.homeAccent, gui::weight::Bold, 9));
    col.add(gapH(10));
    if (msgs.empty())
      col.add(vyrkit::vyrLabel(h.th, "Messages will appear here while a session is active.", p.homeMuted,
                               gui::weight::Normal, 10));
    // The comparison comes first because the sizes are unsigned: 3 - 8 would wrap to a huge index.
    // With 11 messages the loop starts at 3 and draws 3 to 10; with 5 it starts at 0.
    const std::size_t first = msgs.size() > kChatShown ? msgs.size() - kChatShown : 0;
    for (std::size_t i = first; i < msgs.size(); ++i) {
      // The index is captured by value since the lambda runs when the column is laid out, after
      // the loop has ended. The messages can stay a reference, as h.fs is replaced only at the
      // start of a frame.
      col.add([&, i](gui::Context& c) {
        const vyrHostChatMessage& m = msgs[i];
        std::string header = m.FromHost ? std::string(uitext::T("You")) : base::displaySafe(m.Name);
        if (m.Ts > 0) header += " · " + clockText(m.Ts);
        // This computer's messages in the accent with white ink, the others'
        // on the page's own colours.
        const gui::Color headInk = theme::mapVYR(m.FromHost, kWhite.withAlpha(185), p.homeMuted);
        const gui::Color textInk = theme::mapVYR(m.FromHost, kWhite, p.homeText);
        const gui::Color fill = theme::mapVYR(m.FromHost, p.homeAccentStrong, p.homeBg);
        auto bubble = [&](gui::Context& b) {
          auto inner = [&](gui::Context& t) {
            seq s;
            s.add(vyrkit::vyrLabel(h.th, std::string_view(header), headInk, gui::weight::Bold, 8).verbatim());
            s.add(gapH(3));
            // The limit applies to the drawn copy; the message in the snapshot keeps its full
            // text.
            s.add(vyrkit::vyrLabel(h.th, base::displaySafe(m.Text, kChatChars), textInk, gui::weight::Normal, 10)
                      .verbatim());
            return fullColumn(s, t);
          };
          gui::Context bc = b.with(b.constraints);
          // A bubble fills its share of the row, so short and long messages have the same width.
          bc.constraints.min.w = bc.constraints.max.w;
          return vyrkit::vyrHomePanel(fill, gui::Color{}, 14, 10, bc, inner);
        };
        seq r;
        // The empty share goes before this computer's messages and after the others', which puts
        // them right and left. Of a row 500 wide, 28 parts are 140 of blank and 72 parts are 360
        // of bubble.
        if (m.FromHost) r.flex(28, gapW(0));
        r.flex(72, bubble);
        if (!m.FromHost) r.flex(28, gapW(0));
        gui::Context rc = c.with(c.constraints);
        rc.constraints.min.w = rc.constraints.max.w;
        return r.row(rc, 0);
      });
      col.add(gapH(7));
    }
    col.add(gapH(7));
    col.add([&](gui::Context& c) {
      auto field = [&](gui::Context& f) { return vyrkit::vyrHomeEditor(h.th, h.hostChatEd, "Write a message…", f); };
      auto send = [&](gui::Context& f) {
        return vyrHomeButton(h.th, h.sendHostChatBtn, "Send", p.homeAccentStrong, kWhite, f);
      };
      return uikit::Row(c, field, {gui::Widget(send)});
    });
    // What became of the last message sent, under the composer.
    col.add([&](gui::Context& c) { return actionLine(h, outcomeAt::chat, 6, c); });
    return fullColumn(col, k);
  };
  gui::Context fc = ctx.with(ctx.constraints);
  fc.constraints.min.w = fc.constraints.max.w;
  return vyrkit::vyrHomePanel(p.homeSurface, p.homeLine, 14, 18, fc, body);
}

// The optional cards bring their own gap inside the condition, so a card left out leaves no double
// space. chatSeen takes the full message count, not the number drawn: with 11 messages it becomes
// 11 although the chat shows eight.
gui::Dimensions sharePage(vyrHome& h, gui::Context& ctx) {
  const vyrFrameSnap& fs = h.fs;
  // 1. What is drawn now counts as seen.
  h.chatSeen = static_cast<std::int64_t>(fs.chat.Messages.size());
  seq col;
  col.add([&](gui::Context& c) {
    return pageHeading(h, "SHARE THIS DEVICE", "Ready when support is needed.",
                       "Your device stays protected. Every session requires consent or your unattended-access policy.",
                       c);
  });
  // Being online is required too, so a viewer count still in the snapshot while offline draws no
  // session card.
  if (fs.online && fs.host.Viewers > 0) {
    col.add([&](gui::Context& c) { return sessionCard(h, c); });
    col.add(gapH(16));
  }
  col.add([&](gui::Context& c) { return shareStatusCard(h, c); });
  col.add(gapH(16));
  if (fs.online && fs.service.Supported && !fs.service.Installed) {
    col.add([&](gui::Context& c) { return serviceRow(h, c); });
    col.add(gapH(14));
  }
  col.add([&](gui::Context& c) { return hostChatCard(h, c); });
  col.add(gapH(12));
  return fullColumn(col, ctx);
}

}  // namespace viewerapp
