// Chat in its first form: the lines of the session's chat (the user's own
// marked by their flag, never by name) above a field and a Send button; in
// full screen the same in a panel at the right edge with a close button.
#include <algorithm>

#include <fmt/format.h>

#include "theme/palettes.hpp"
#include "viewerapp/views/draw.hpp"
#include "viewerapp/views/views.hpp"
#include "vyrkit/vyr_list.hpp"

namespace viewerapp {

namespace {

// Three children stacked: header, messages, input row. The messages are the only Flexed child, so
// they take the height the other two leave; this needs a context with a bounded height, which both
// callers give as exact constraints. A null close means no header.
gui::Dimensions chatColumn(ui& u, const frameSnap& f, gui::Context& ctx, gui::Clickable* close) {
  const auto& vp = theme::viewerPalette();
  gui::Flex col{gui::Axis::Vertical};
  return col.layout(
      ctx,
      {gui::Rigid([&](gui::Context& c) -> gui::Dimensions {
         if (!close) return {};
         draw::seq row;
         // The middle item draws nothing. row gets flexIndex 1, so that item takes the free width
         // and pushes Close to the far end; without it Close would sit right beside the title.
         row.add(draw::text(u, "Chat", vp.text, 13, gui::weight::Bold))
             .add([](gui::Context& k) { return gui::Dimensions{{k.constraints.min.w, 0}, 0}; })
             .add([&](gui::Context& k) { return draw::button(u, *close, "Close", k); });
         return gui::Inset{0, 0, 8, 0}.layout(c, [&](gui::Context& k) { return row.row(k, 8, 1); });
       }),
       gui::Flexed(1,
                   [&](gui::Context& c) -> gui::Dimensions {
                     if (f.chat.empty())
                       return draw::text(u, "No messages yet — write the first one below.", vp.muted, 11)(c);
                     return vyrkit::vyrList(u.th, u.chatList, int(f.chat.size()), [&](gui::Context& k, int i) {
                       const chatLine& l = f.chat[std::size_t(i)];
                       // The self flag alone decides: a remote party named "You" still gets the
                       // muted ink of a host name and not the accent.
                       const std::string who = l.self ? std::string("You") : l.from;
                       return gui::Inset{0, 0, 6, 0}.layout(k, [&](gui::Context& r) {
                         draw::seq line;
                         if (l.self)
                           line.add(draw::text(u, who, vp.accent, 10, gui::weight::Bold));
                         else
                           line.add(draw::hostText(u, who, vp.muted, 10, gui::weight::Bold, 1));
                         // Message text goes through hostText even for the user's own lines, so a
                         // message that reads "Close" is shown as typed and not translated.
                         line.add(draw::hostText(u, l.text, vp.text, 12));
                         return line.column(r, 2);
                       });
                     }, c);
                   }),
       gui::Rigid([&](gui::Context& c) {
         draw::seq row;
         // flexIndex 0 gives the editor the width left beside Send.
         row.add([&](gui::Context& k) { return vyrkit::vyrEditor(u.th, u.chatEd, "Write a message", k); })
             .add([&](gui::Context& k) { return draw::button(u, u.chatSendBtn, "Send", k, vyrkit::ButtonPrimary); });
         return gui::Inset{8, 0, 0, 0}.layout(c, [&](gui::Context& k) { return row.row(k, 8, 0); });
       })});
}

}  // namespace

gui::Dimensions vyrChatWorkspace(ui& u, const frameSnap& f, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  return vyrkit::vyrHomePanel(vp.surface, vp.line, 14, 14, ctx, [&](gui::Context& c) {
    // Exact constraints make the column fill the panel, which keeps the input row at the bottom
    // even when there are few messages.
    gui::Context full = c.with(gui::Constraints::exact(c.constraints.max));
    chatColumn(u, f, full, nullptr);
    return gui::Dimensions{c.constraints.max, 0};
  });
}

gui::Dimensions fsChatOverlay(ui& u, const frameSnap& f, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const gui::Size area = ctx.constraints.max;
  // With 2 px per dp, an area 1920 px wide gives a 720 px panel at x = 1200; one 600 px wide is
  // covered from x = 0.
  const int w = std::min(area.w, ctx.dp(360));
  // The offset holds while off is in scope, so it must stay a named variable that outlives the
  // panel call.
  gui::ScopedOffset off(ctx.ops, {area.w - w, 0});
  gui::Context pc = ctx.with(gui::Constraints::exact({w, area.h}));
  vyrkit::vyrHomePanel(vp.surface, vp.line, 0, 12, pc, [&](gui::Context& c) {
    gui::Context full = c.with(gui::Constraints::exact(c.constraints.max));
    chatColumn(u, f, full, &u.fsChatCloseBtn);
    return gui::Dimensions{c.constraints.max, 0};
  });
  return {area, 0};
}

}  // namespace viewerapp
