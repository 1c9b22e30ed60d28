// The Drive section of a session tab: one card from which the remote pane's
// folder is mounted as a local drive, opened in the file manager, or
// unmounted. The driver is probed once per tab; the card shows one of three
// states (mounted; not mounted with the driver; not mounted without it)
// and the drive's message under them.
#include <algorithm>
#include <string>
#include <string_view>

#include "base/strings.hpp"
#include "gui/input.hpp"
#include "theme/palettes.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/drive/drive.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "viewerapp/views/views.hpp"
#include "vyrkit/shared_draw.hpp"

namespace viewerapp {

namespace {

// The card's buttons: the toolkit's standard button, label at 13 sp, 9 dp
// inset, in the given colours.
gui::Dimensions driveButton(ui& u, gui::Clickable& b, std::string_view label, gui::Color bg, gui::Color ink,
                            gui::Context& ctx) {
  return b.layout(ctx, [&](gui::Context& c) {
    gui::Macro rec = gui::Macro::record(c.ops);
    const gui::Dimensions d = gui::Inset::uniform(9).layout(c, [&](gui::Context& t) {
      return vyrkit::vyrLabelOne(u.th, label, ink, gui::weight::Medium, 13)(t);
    });
    gui::CallOp call = rec.stop();
    gui::fillRRect(c.ops, gui::RectF(gui::Rect::fromSize(d.size)), gui::Radii::all(float(c.dp(4))), bg);
    call.add(c.ops);
    return d;
  });
}

// The drive's message as drawn: its own lines kept (the notes of several
// lines), each made fit to draw, with room for the longest of the notes in
// any language and the folder it names.
std::string shownMessage(std::string_view msg) {
  std::string out;
  for (std::size_t at = 0; at <= msg.size();) {
    const std::size_t end = std::min(msg.find('\n', at), msg.size());
    if (!out.empty()) out += '\n';
    out += base::displaySafe(msg.substr(at, end - at), 1024);
    at = end + 1;
  }
  return out;
}

}  // namespace

// A small pill label: the text at 12.5 sp over a rounded fill.
gui::Dimensions pillTag(ui& u, std::string_view text, gui::Color ink, gui::Color fill, gui::Context& ctx) {
  gui::Macro rec = gui::Macro::record(ctx.ops);
  const gui::Dimensions d = gui::Inset{4, 9, 4, 9}.layout(ctx, [&](gui::Context& t) {
    return vyrkit::vyrLabelOne(u.th, text, ink, gui::weight::Normal, 12.5f)(t);
  });
  gui::CallOp call = rec.stop();
  gui::fillRRect(ctx.ops, gui::RectF(gui::Rect::fromSize(d.size)), gui::Radii::all(float(ctx.dp(8))), fill);
  call.add(ctx.ops);
  return d;
}

gui::Dimensions sideDrive(ui& u, App& app, gui::Context& ctx, int* msgHeight) {
  const auto& vp = theme::viewerPalette();
  fileOps& ops = fileOpsOf(u, app);
  std::string msg;
  bool folderOpen;
  {
    std::lock_guard lk(app.mu);
    msg = app.files.driveMsg;
    folderOpen = !app.files.remotePath.empty();
  }
  // The drive's own lock, after the model's is released.
  const std::string mount = ops.driveMount();
  const bool mounting = mount.empty() && ops.driveMounting();
  draw::seq col;
  if (mount.empty())
    col.add(vyrkit::lbl(u.th, "NETWORK DRIVE", vp.muted, 11));
  else
    col.add(vyrkit::lbl(u.th, std::string(uitext::T("NETWORK DRIVE  \u00b7  ")) + mount, vp.ok, 11).verbatim());
  col.add(vyrkit::spacer(8));
  if (!mount.empty()) {
    col.add([&](gui::Context& c) { return pillTag(u, uitext::T("\u25cf Mounted"), vp.ok, vp.ok.withAlpha(38), c); });
    col.add(vyrkit::spacer(6));
    col.add([&](gui::Context& c) {
      u.drivePathBtn.cursor = gui::Cursor::Hand;
      return u.drivePathBtn.layout(c, [&](gui::Context& t) {
        return vyrkit::lbl(u.th, mount, vp.accent, 11).verbatim()(t);
      });
    });
    col.add(vyrkit::spacer(8));
    col.add([&](gui::Context& c) {
      draw::seq row;
      row.add([&](gui::Context& k) { return driveButton(u, u.driveOpenBtn, uitext::T("Open folder"), vp.accent, gui::Color::rgb(0xFFFFFF), k); });
      row.add([&](gui::Context& k) { return driveButton(u, u.unmountBtn, uitext::T("Unmount"), vp.chip, vp.danger, k); });
      return row.row(c, 5);
    });
  } else if (mounting) {
    // A start can take seconds (it may wait on other viewers' drives): it
    // shows, and may be called off, instead of offering Mount again.
    col.add([&](gui::Context& c) {
      return pillTag(u, uitext::T(kDriveMounting), vp.muted, vp.muted.withAlpha(38), c);
    });
    col.add(vyrkit::spacer(6));
    col.add(vyrkit::lbl(u.th, kDriveMountingNote, vp.muted, 11.5f));
    col.add(vyrkit::spacer(8));
    col.add([&](gui::Context& c) { return driveButton(u, u.unmountBtn, uitext::T("Cancel"), vp.chip, vp.danger, c); });
  } else if (u.driveDrvOK) {
    col.add([&](gui::Context& c) {
      return driveButton(u, u.mountBtn, uitext::T("Mount as drive"), folderOpen ? vp.accent : vp.chip,
                         folderOpen ? gui::Color::rgb(0xFFFFFF) : vp.muted, c);
    });
    col.add(vyrkit::spacer(5));
    col.add(vyrkit::lbl(u.th, "Opens the remote folder as a local drive you can browse and edit.", vp.muted, 11.5f));
  } else {
    col.add(vyrkit::lbl(u.th, u.driveDrvHint, vp.muted, 11.5f).verbatim());
  }
  if (!msg.empty()) {
    col.add(vyrkit::spacer(6));
    col.add([&](gui::Context& c) {
      const gui::Dimensions d = vyrkit::lbl(u.th, shownMessage(msg), vp.danger, 11.5f).verbatim()(c);
      if (msgHeight) *msgHeight = d.size.h + c.dp(6);
      return d;
    });
  }
  return col.column(ctx, 0);
}

void probeDrive(ui& u, App& app) {
  fileOps& ops = fileOpsOf(u, app);
  u.driveDrvOK = ops.driveUsable();
  u.driveDrvHint = u.driveDrvOK ? std::string() : ops.driveMissingHint();
  u.driveHintLang = std::string(uitext::Current());
  u.driveProbed = true;
}

gui::Dimensions vyrDriveWorkspace(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  (void)f;
  // Probed once per tab (the Drive tile probes again): a driver installed
  // later takes effect in a new tab or on the next click of the tile.
  // The hint is in the user's language: a language chosen since is a new
  // probe.
  if (!u.driveProbed || (!u.driveDrvOK && u.driveHintLang != uitext::Current())) probeDrive(u, app);
  const auto& hp = theme::homePalette();
  // Centred as if the drive's message were not there: a message that comes
  // or goes grows the card downwards and moves none of its buttons.
  const gui::Size area = ctx.constraints.max;
  const int w = std::min(ctx.dp(560), area.w);
  int msgH = 0;
  gui::Context k = ctx.with({{w, 0}, {w, area.h}});
  gui::Macro rec = gui::Macro::record(k.ops);
  const gui::Dimensions d = vyrkit::vyrHomePanel(hp.homeSurface, hp.homeLine, 14, 26, k,
                                                 [&](gui::Context& i) { return sideDrive(u, app, i, &msgH); });
  gui::CallOp call = rec.stop();
  const int x = std::max(0, (area.w - d.size.w) / 2);
  const int y = std::max(0, (area.h - (d.size.h - msgH)) / 2);
  {
    gui::ScopedOffset off(ctx.ops, gui::Point{x, y});
    call.add(ctx.ops);
  }
  return {area, 0};
}

}  // namespace viewerapp
