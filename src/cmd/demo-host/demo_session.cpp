#include "cmd/demo-host/demo_session.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include "base/signal.hpp"
#include "base/tasks.hpp"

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
                                    "wheel",   "text",            "bye",               nullptr};

namespace {

// A text of the viewer's for a line or a list: at most 64 characters,
// control characters shown as "?".
std::string tame(std::string t) {
  if (t.size() > 64) t = t.substr(0, 64) + "…";
  for (char& c : t)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return t;
}

// The sessions listed on the Local Host API and the viewers blocked there.
struct listed {
  std::mutex mu;
  std::map<std::uint64_t, std::pair<std::weak_ptr<testkit::HostSession>, std::string>> byID;  // id -> session, device
  std::set<std::string> blocked;  // device IDs
};

// What a session's "viewerinfo" said of the viewer.
struct viewerName {
  std::mutex mu;
  std::string text;
  base::Signal introduced;
};

// Waits until the session is accepted (its PIN came) or has ended.
bool waitAccepted(const testkit::HostSession& s, const base::Signal& accepted) {
  while (!accepted.waitFor(200ms))
    if (s.ended()) return false;
  return !s.ended();
}

// Streams the test picture to one session until it ends.
void streamScreen(std::shared_ptr<testkit::HostSession> s, base::Signal accepted, int width, int height) {
  if (!s->waitHandshake(30s) || !s->keyed() || !waitAccepted(*s, accepted)) return;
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

std::string inputLine(const wire::Msg& m) {
  if (m.Kind == "key") return fmt::format("key {} {}", tame(m.Code), m.Down ? "down" : "up");
  if (m.Kind == "text") return "text " + tame(m.Text);
  if (m.Kind == "button") return fmt::format("button {} {} {:.3f} {:.3f}", m.Button, m.Down ? "down" : "up", m.X, m.Y);
  if (m.Kind == "wheel") return fmt::format("wheel {:g} {:g}", m.DX, m.DY);
  if (m.Kind == "move") return fmt::format("move {:.3f} {:.3f}", m.X, m.Y);
  if (m.Kind == "cad") return "cad";
  if (m.Kind == "bye") return "bye";
  return {};
}

bool pinMatches(std::string_view sent, std::string_view want) {
  unsigned diff = sent.size() == want.size() ? 0u : 1u;
  for (std::size_t i = 0; i < sent.size(); ++i)
    diff |= static_cast<unsigned char>(sent[i]) ^ static_cast<unsigned char>(want.empty() ? 0 : want[i % want.size()]);
  return diff == 0 && !want.empty();
}

echoService::echoService(const std::string& ip, std::uint16_t port)
    : srv_(std::make_unique<testkit::LoopServer>(
          [](boost::asio::ip::tcp::socket& sock) {
            std::array<char, 16384> buf{};
            boost::system::error_code ec;
            for (;;) {
              const std::size_t n = sock.read_some(boost::asio::buffer(buf), ec);
              if (ec || n == 0) return;
              boost::asio::write(sock, boost::asio::buffer(buf.data(), n), ec);
              if (ec) return;
            }
          },
          ip, port)) {}

echoService::~echoService() { srv_->stop(); }

std::uint16_t echoService::port() const { return srv_->port(); }

void serve(testkit::HostDouble& host, std::shared_ptr<testkit::FileHost> files, sessionOpts o,
           std::function<void(const std::string&)> out) {
  auto sessions = std::make_shared<std::atomic<int>>(0);
  if (!o.pin.empty()) {
    testkit::SessionScript sc = host.script();
    sc.consent = "pin";
    host.setScript(sc);
  }
  auto list = std::make_shared<listed>();
  if (o.api)
    // Disconnect and Block of the viewer's Home: the session is told and
    // closed; a blocked viewer's next sessions are declined.
    o.api->onKick([list, out](std::uint64_t id, bool block) {
      std::shared_ptr<testkit::HostSession> s;
      {
        std::lock_guard lk(list->mu);
        auto it = list->byID.find(id);
        if (it == list->byID.end()) return;
        s = it->second.first.lock();
        if (block && !it->second.second.empty()) list->blocked.insert(it->second.second);
      }
      out(fmt::format("vyr-demo-host: a session was ended from the Local Host API{}", block ? "; its viewer is blocked" : ""));
      if (!s) return;
      wire::Msg c;
      c.Kind = "consent";
      c.State = "kicked";
      (void)s->sendCtrl(c);
      s->close();
    });
  host.onSession([sessions, files, o, out, list](testkit::HostSession& s) {
    const int n = ++*sessions;
    const std::string device = tame(s.request().member("device"));
    bool refused;
    {
      std::lock_guard lk(list->mu);
      refused = !device.empty() && list->blocked.count(device);
    }
    if (refused) {
      // In place of the consent the session would get.
      s.onCtrl("viewerinfo", [n, out](testkit::HostSession& hs, const wire::Msg&) {
        out(fmt::format("vyr-demo-host: session {}: a blocked viewer, declined", n));
        wire::Msg c;
        c.Kind = "consent";
        c.State = "declined";
        (void)hs.sendCtrl(c);
        hs.close();
      });
      return;
    }
    // The viewer's name as its "viewerinfo" gives it; the session is listed
    // once it came.
    auto name = std::make_shared<viewerName>();
    s.watchCtrl([name](testkit::HostSession&, const wire::Msg& m) {
      if (m.Kind != "viewerinfo") return;
      {
        std::lock_guard lk(name->mu);
        name->text = tame(m.Name);
      }
      name->introduced.fire();
    });
    base::Signal accepted;
    if (o.pin.empty()) {
      accepted.fire();
    } else {
      // The PIN itself is never printed.
      s.onCtrl("pin", [n, out, accepted, want = o.pin](testkit::HostSession& hs, const wire::Msg& m) {
        wire::Msg c;
        c.Kind = "consent";
        const bool ok = pinMatches(m.Text, want);
        c.State = ok ? "accepted" : "pin-bad";
        out(fmt::format("vyr-demo-host: session {}: {}", n, ok ? "the PIN was right, the session is accepted"
                                                                 : "a wrong PIN, asked again"));
        (void)hs.sendCtrl(c);
        if (ok) accepted.fire();
      });
    }
    out(fmt::format("vyr-demo-host: session {}: a viewer connected (device {})", n, device));
    files->attach(s);
    // The session's handlers hold these weakly: they are kept below, for as
    // long as the session runs.
    std::shared_ptr<void> sound = testkit::SoundHost::attach(s, {.rate = 48000, .samples = std::int64_t(48000) * 3600});
    std::shared_ptr<void> tunnels = testkit::TunnelHost::attach(s, {.mode = testkit::TunnelScript::Connect});
    s.onCtrl("clipboard", [n, out](testkit::HostSession&, const wire::Msg& m) {
      out(fmt::format("vyr-demo-host: session {}: the viewer's clipboard: {} characters", n, m.Text.size()));
    });
    // Watched, not handled: the files, sound and chat keep their own handling.
    s.watchCtrl([n, out, input = o.input](testkit::HostSession&, const wire::Msg& m) {
      for (const char* const* k = kLoggedKinds; *k; ++k)
        if (m.Kind == *k) out(fmt::format("vyr-demo-host: session {}: control {}", n, describe(m)));
      if (!input) return;
      if (std::string line = inputLine(m); !line.empty()) input(fmt::format("session {}: {}", n, line));
    });
    if (o.visitor) attachVisitor(s, *o.visitor, out);
    auto self = s.shared_from_this();
    // Both tasks end with the session; the end of the program ends it.
    base::spawn("demo session picture", [self, accepted, o, sound, tunnels](std::stop_token end) {
      std::stop_callback onEnd(end, [self] { self->abort(); });
      if (o.picture) streamScreen(self, accepted, o.width, o.height);
      // The picture stops when the session ends; the sound and the tunnels
      // are kept that long.
      while (!self->waitEnded(std::chrono::seconds(1))) {
      }
    });
    base::spawn("demo session listing", [self, accepted, api = o.api, list, name, device](std::stop_token end) {
      std::stop_callback onEnd(end, [self] { self->abort(); });
      if (!self->waitHandshake(30s) || !self->keyed() || !waitAccepted(*self, accepted)) return;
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
      if (!api || !waitAccepted(*self, name->introduced)) return;
      // Listed on the Local Host API for as long as it runs.
      std::string who;
      {
        std::lock_guard lk(name->mu);
        who = name->text.empty() ? device : name->text;
      }
      const std::uint64_t id = api->addSession(who, "direct");
      {
        std::lock_guard lk(list->mu);
        list->byID[id] = {self, device};
      }
      while (!self->waitEnded(std::chrono::seconds(1))) {
      }
      api->removeSession(id);
      std::lock_guard lk(list->mu);
      list->byID.erase(id);
    });
  });
}

}  // namespace demohost
