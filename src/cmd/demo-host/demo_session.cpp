#include "cmd/demo-host/demo_session.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "cmd/demo-host/demo_picture.hpp"
#include "testkit/host/clip_host.hpp"
#include "testkit/host/screen_host.hpp"
#include "testkit/host/sound_host.hpp"
#include "testkit/host/tunnel_host.hpp"

using namespace std::chrono_literals;

namespace demohost {

const char* const kLoggedKinds[] = {"quality", "colors",          "monitor",           "key",
                                    "cad",     "audio",           "restart",           "chat",
                                    "pin",     "viewing",         "update-now",        "control-request",
                                    "control-response", "viewer-message", "fs-list",  "button",
                                    "wheel",   "text",            nullptr};

namespace {

// Streams the test picture to one session until it ends.
void streamScreen(std::shared_ptr<testkit::HostSession> s, int width, int height) {
  if (!s->waitHandshake(30s) || !s->keyed()) return;
  testkit::ScreenSender tx(s, {.bitrate = 4'000'000, .fps = 15, .screenContent = true});
  for (int frame = 0; !s->ended(); ++frame) {
    // A key picture every 5 s, so a viewer that lost one recovers.
    if (!tx.sendPicture(demoPicture(width, height, frame), frame % 75 == 0)) break;
    std::this_thread::sleep_for(66ms);
  }
}

// What a line shows of a control message: its kind and its number, where
// it has one; texts, codes and PINs stay out of the log.
std::string describe(const wire::Msg& m) {
  if (m.Kind == "quality" || m.Kind == "colors" || m.Kind == "viewing" || m.Kind == "audio")
    return fmt::format("{} value {}", m.Kind, m.Value);
  if (m.Kind == "monitor") return fmt::format("{} index {}", m.Kind, m.Index);
  if (m.Kind == "button") return fmt::format("button {} {}", m.Button, m.Down ? "down" : "up");
  if (m.Kind == "control-response")
    return fmt::format("{} answer {}", m.Kind,
                       m.Answer == "watch" || m.Answer == "leave" || m.Answer == "refuse" ? m.Answer : "(other)");
  return m.Kind;
}

}  // namespace

void serve(testkit::HostDouble& host, std::shared_ptr<testkit::FileHost> files, sessionOpts o,
           std::function<void(const std::string&)> out) {
  auto sessions = std::make_shared<std::atomic<int>>(0);
  host.onSession([sessions, files, o, out](testkit::HostSession& s) {
    const int n = ++*sessions;
    std::string device = s.request().member("device");
    if (device.size() > 64) device = device.substr(0, 64) + "…";
    for (char& c : device)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    out(fmt::format("vyr-demo-host: session {}: a viewer connected (device {})", n, device));
    files->attach(s);
    testkit::SoundHost::attach(s, {.rate = 48000, .samples = std::int64_t(48000) * 3600});
    testkit::TunnelHost::attach(s, {.mode = testkit::TunnelScript::Connect});
    s.onCtrl("clipboard", [n, out](testkit::HostSession&, const wire::Msg& m) {
      out(fmt::format("vyr-demo-host: session {}: the viewer's clipboard: {} characters", n, m.Text.size()));
    });
    // Watched, not handled: the files, sound and chat keep their own handling.
    s.watchCtrl([n, out](testkit::HostSession&, const wire::Msg& m) {
      for (const char* const* k = kLoggedKinds; *k; ++k)
        if (m.Kind == *k) out(fmt::format("vyr-demo-host: session {}: control {}", n, describe(m)));
    });
    if (o.visitor) attachVisitor(s, *o.visitor, out);
    auto self = s.shared_from_this();
    std::thread([self, o] { streamScreen(self, o.width, o.height); }).detach();
    std::thread([self] {
      if (!self->waitHandshake(30s) || !self->keyed()) return;
      // The grant of the session, as a host words it: the viewer shows it
      // as its access notice and chip.
      const std::string role = self->request().member("role");
      wire::Msg r;
      r.Kind = "role";
      r.Control = role.empty() || role == "control";
      r.Caps = {"screen", "files", "delete", "clipboard", "tunnel"};
      if (r.Control) r.Caps.push_back("input");
      r.Access = "The demo host lets this session do everything it offers.";
      r.Until = "until the demo host stops";
      r.Summary = r.Control ? "Full access" : "Watch and files";
      (void)self->sendCtrl(r);
      (void)testkit::setHostClipboardText(*self, "Hello from the VYR demo host");
    }).detach();
  });
}

}  // namespace demohost
