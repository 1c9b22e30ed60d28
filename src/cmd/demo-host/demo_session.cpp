#include "cmd/demo-host/demo_session.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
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
#include "testkit/media/jpeg_encode.hpp"
#include "testkit/media/pictures.hpp"
#include "openh264/frame_msg.hpp"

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

// Who holds control in one session: its real viewer, the second viewer
// the demo plays beside it, or nobody (a viewer that only watches).
struct seat {
  std::mutex mu;
  std::string holder;  // the name of who holds control; empty: nobody
};

// What the demo host knows of its sessions for its Local Host API: the
// sessions listed there by ID, the viewers blocked there, every session
// that runs (told when sharing stops, given the host's chat once it is
// accepted) and the failed PIN attempts.
struct listed {
  std::mutex mu;
  struct entry {
    std::weak_ptr<testkit::HostSession> session;
    std::string device;
    std::shared_ptr<seat> control;
  };
  std::map<std::uint64_t, entry> byID;  // the API's session ID -> its session
  std::set<std::string> blocked;        // device IDs
  struct running {
    std::weak_ptr<testkit::HostSession> session;
    base::Signal accepted;
  };
  std::vector<running> live;
  std::int64_t pinFails = 0;

  // Under mu: the sessions that run, those that ended let go.
  std::vector<std::pair<std::shared_ptr<testkit::HostSession>, base::Signal>> runningLocked() {
    std::erase_if(live, [](const running& r) { return r.session.expired(); });
    std::vector<std::pair<std::shared_ptr<testkit::HostSession>, base::Signal>> out;
    for (const auto& r : live)
      if (auto s = r.session.lock(); s && !s->ended()) out.emplace_back(std::move(s), r.accepted);
    return out;
  }
};

// The API's "inControl": the name of who holds control in the first listed
// session where somebody does; empty when nobody does.
void reportControl(listed& l, testkit::hostapi::LocalApi& api) {
  std::string who;
  {
    std::lock_guard lk(l.mu);
    for (const auto& [id, e] : l.byID) {
      std::lock_guard sk(e.control->mu);
      if (!e.control->holder.empty()) {
        who = e.control->holder;
        break;
      }
    }
  }
  api.setStatus("inControl", who);
}

// What a session's "viewerinfo" said of the viewer.
struct viewerName {
  std::mutex mu;
  std::string text;
  base::Signal introduced;
};

// What a refused link of a host that does not share is told.
constexpr const char* kNotSharing =
    "This device is not sharing right now. It can be reached again once the person there starts sharing.";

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

// Sends one session a hostile screen until it ends: the largest size, then
// once a second the largest flat tile and the red mark in the middle.
void sendHostilePicture(std::shared_ptr<testkit::HostSession> s, base::Signal accepted, bool mark,
                        const std::function<void(const std::string&)>& out) {
  if (!s->waitHandshake(30s) || !s->keyed() || !waitAccepted(*s, accepted)) return;
  testkit::ScreenSender tx(s);
  const base::Bytes flat = testkit::media::flatJPEG(16384, 16384);
  auto red = testkit::media::encodeJPEG(testkit::media::solidPicture(512, 512, {230, 30, 30}), 90);
  if (!red || !tx.sendResize(16384, 16384)) return;
  out(fmt::format("vyr-demo-host: a hostile picture: a size of 16384x16384, then once a second a flat tile of "
                  "16384x16384 ({} bytes){}",
                  flat.size(), mark ? " and a red mark in the middle" : ""));
  for (int n = 1; !s->ended(); ++n) {
    if (!tx.sendRaw(openh264::encodeTileFrame(0, 0, flat))) break;
    if (mark && !tx.sendRaw(openh264::encodeTileFrame(8192 - 256, 8192 - 256, *red))) break;
    out(fmt::format("vyr-demo-host: hostile tiles sent: {}", n));
    if (s->waitEnded(1s)) break;
  }
}

// The picture of a host that sends its whole screen as one tile: four flat
// quarters (green, blue, cyan, magenta from the top left), so that a viewer
// shows at a glance that all of it arrived.
openh264::RGBAImage quarters(int width, int height) {
  openh264::RGBAImage pic;
  (void)pic.resize(width, height);
  const std::array<std::array<std::uint8_t, 3>, 4> colours = {
      {{40, 200, 60}, {40, 80, 220}, {40, 200, 210}, {210, 40, 200}}};
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = pic.row(y);
    for (int x = 0; x < width; ++x) {
      const auto& c = colours[std::size_t((y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0))];
      row[x * 4] = c[0];
      row[x * 4 + 1] = c[1];
      row[x * 4 + 2] = c[2];
      row[x * 4 + 3] = 255;
    }
  }
  return pic;
}

// Sends one session its whole screen as one tile until it ends: the size,
// then the tile, again every 5 s; with `refused`, from its tenth second on,
// once a second a tile the viewer must refuse as well (first the picture
// alone, then the picture and the refusals).
void sendOneTilePicture(std::shared_ptr<testkit::HostSession> s, base::Signal accepted, int width, int height,
                        bool refused, const std::function<void(const std::string&)>& out) {
  if (!s->waitHandshake(30s) || !s->keyed() || !waitAccepted(*s, accepted)) return;
  testkit::ScreenSender tx(s);
  auto tile = testkit::media::encodeJPEG(quarters(width, height), 85);
  const base::Bytes flat = refused ? testkit::media::flatJPEG(16384, 16384) : base::Bytes();
  if (!tile) return;
  out(fmt::format("vyr-demo-host: the screen of {}x{} as one tile ({} bytes) every 5 s{}", width, height,
                  tile->size(),
                  refused ? ", and from the tenth second once a second a tile of 16384x16384 the viewer must refuse" : ""));
  for (int n = 0; !s->ended(); ++n) {
    if (n % 5 == 0) {
      if (!tx.sendResize(width, height) || !tx.sendRaw(openh264::encodeTileFrame(0, 0, *tile))) break;
      out(fmt::format("vyr-demo-host: whole-screen tiles sent: {}", n / 5 + 1));
    }
    if (refused && n >= 10) {
      if (!tx.sendRaw(openh264::encodeTileFrame(0, 0, flat))) break;
      out(fmt::format("vyr-demo-host: tiles to refuse sent: {}", n - 9));
    }
    if (s->waitEnded(1s)) break;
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
  // Each session's consent is the demo's own: its PIN and its sharing
  // switch are those of its Local Host API when it has one, read as each
  // session comes and as each PIN is checked.
  const std::optional<wire::Msg> hostinfo = host.script().hostinfo;
  {
    testkit::SessionScript sc = host.script();
    sc.consent.clear();
    host.setScript(sc);
  }
  if (o.api && !o.pin.empty()) o.api->setPin(o.pin);
  auto pinNow = [api = o.api, pin = o.pin] { return api ? api->pin() : pin; };
  auto list = std::make_shared<listed>();
  if (o.api) {
    // Disconnect and Block of the viewer's Home: the session is told and
    // closed; a blocked viewer's next sessions are declined.
    o.api->onKick([list, out](std::uint64_t id, bool block) {
      std::shared_ptr<testkit::HostSession> s;
      {
        std::lock_guard lk(list->mu);
        auto it = list->byID.find(id);
        if (it == list->byID.end()) return;
        s = it->second.session.lock();
        if (block && !it->second.device.empty()) list->blocked.insert(it->second.device);
      }
      out(fmt::format("vyr-demo-host: a session was ended from the Local Host API{}", block ? "; its viewer is blocked" : ""));
      if (!s) return;
      wire::Msg c;
      c.Kind = "consent";
      c.State = "kicked";
      (void)s->sendCtrl(c);
      s->close();
    });
    // The sharing switch: while it is off, links are refused and the
    // sessions that run are ended as stopped by the host.
    auto share = [&host, list, out](bool on) {
      if (on) {
        host.acceptStreams();
        out("vyr-demo-host: sharing is on again: new sessions are taken");
        return;
      }
      host.refuseStreams(kNotSharing, 403);
      std::vector<std::pair<std::shared_ptr<testkit::HostSession>, base::Signal>> ended;
      {
        std::lock_guard lk(list->mu);
        ended = list->runningLocked();
      }
      for (auto& [s, accepted] : ended) {
        wire::Msg c;
        c.Kind = "consent";
        c.State = "stopped";
        (void)s->sendCtrl(c);
        s->close();
      }
      out(fmt::format("vyr-demo-host: sharing stopped: {} session(s) ended, new ones are refused", ended.size()));
    };
    o.api->onShare(share);
    if (!o.api->sharing()) host.refuseStreams(kNotSharing, 403);
    // A message written in the Home's host chat reaches every viewer that
    // was let in.
    o.api->onHostChat([list, out](const std::string& name, const std::string& text) {
      std::vector<std::pair<std::shared_ptr<testkit::HostSession>, base::Signal>> to;
      {
        std::lock_guard lk(list->mu);
        to = list->runningLocked();
      }
      int sent = 0;
      for (auto& [s, accepted] : to) {
        if (!accepted.fired()) continue;
        wire::Msg m;
        m.Kind = "chat";
        m.Name = name;
        m.Text = text;
        m.Ts = std::time(nullptr);
        m.FromHost = true;
        if (s->sendCtrl(m)) ++sent;
      }
      out(fmt::format("vyr-demo-host: the host's chat message went to {} session(s)", sent));
    });
  }
  host.onSession([sessions, files, o, out, list, hostinfo, pinNow](testkit::HostSession& s) {
    const int n = ++*sessions;
    const std::string device = tame(s.request().member("device"));
    base::Signal accepted;
    {
      std::lock_guard lk(list->mu);
      list->runningLocked();
      list->live.push_back({s.weak_from_this(), accepted});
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
    // The consent after "viewerinfo": declined for a blocked viewer, ended
    // while sharing is off, the PIN asked while one is set, else accepted.
    s.onCtrl("viewerinfo", [n, out, list, device, accepted, hostinfo, pinNow, api = o.api](
                               testkit::HostSession& hs, const wire::Msg&) {
      if (hostinfo) (void)hs.sendCtrl(*hostinfo);
      bool refused;
      {
        std::lock_guard lk(list->mu);
        refused = !device.empty() && list->blocked.count(device);
      }
      wire::Msg c;
      c.Kind = "consent";
      if (refused || (api && !api->sharing())) {
        out(fmt::format("vyr-demo-host: session {}: {}", n,
                        refused ? "a blocked viewer, declined" : "sharing is off, the session is ended"));
        c.State = refused ? "declined" : "stopped";
        (void)hs.sendCtrl(c);
        hs.close();
        return;
      }
      if (pinNow().empty()) {
        c.State = "accepted";
        (void)hs.sendCtrl(c);
        accepted.fire();
        return;
      }
      out(fmt::format("vyr-demo-host: session {}: the PIN for unattended access is asked", n));
      c.State = "pin";
      (void)hs.sendCtrl(c);
    });
    // The PIN itself is never printed.
    s.onCtrl("pin", [n, out, accepted, pinNow, list, api = o.api](testkit::HostSession& hs, const wire::Msg& m) {
      if (accepted.fired()) return;
      const std::string want = pinNow();
      wire::Msg c;
      c.Kind = "consent";
      // A PIN turned off meanwhile asks nothing more.
      const bool ok = want.empty() || pinMatches(m.Text, want);
      c.State = ok ? "accepted" : "pin-bad";
      out(fmt::format("vyr-demo-host: session {}: {}", n, ok ? "the PIN was right, the session is accepted"
                                                               : "a wrong PIN, asked again"));
      if (!ok && api) {
        std::int64_t fails;
        {
          std::lock_guard lk(list->mu);
          fails = ++list->pinFails;
        }
        api->setStatus("pinFails", fails);
      }
      (void)hs.sendCtrl(c);
      if (ok) accepted.fire();
    });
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
    // A viewer's chat line shows in the Home's host chat as well.
    if (o.api)
      s.watchCtrl([api = o.api, name, device](testkit::HostSession&, const wire::Msg& m) {
        if (m.Kind != "chat" || m.Text.empty()) return;
        std::string who = tame(m.Name);
        if (who.empty()) {
          std::lock_guard lk(name->mu);
          who = name->text.empty() ? device : name->text;
        }
        api->addChat(who, m.Text.substr(0, 4096));
      });
    // Who holds control in this session, for the API's "inControl".
    auto control = std::make_shared<seat>();
    auto realName = [name, device] {
      std::lock_guard lk(name->mu);
      return name->text.empty() ? device : name->text;
    };
    if (o.visitor)
      attachVisitor(s, *o.visitor, out, [control, list, api = o.api, realName, visitor = o.visitor->name](bool visitorHolds) {
        {
          std::lock_guard lk(control->mu);
          control->holder = visitorHolds ? tame(visitor) : realName();
        }
        if (api) reportControl(*list, *api);
      });
    auto self = s.shared_from_this();
    // Both tasks end with the session; the end of the program ends it.
    base::spawn("demo session picture", [self, accepted, o, sound, tunnels, out](std::stop_token end) {
      std::stop_callback onEnd(end, [self] { self->abort(); });
      if (o.hostilePicture)
        sendHostilePicture(self, accepted, o.hostileMark, out);
      else if (o.oneTilePicture)
        sendOneTilePicture(self, accepted, o.width, o.height, o.refusedTile, out);
      else if (o.picture)
        streamScreen(self, accepted, o.width, o.height);
      // The picture stops when the session ends; the sound and the tunnels
      // are kept that long.
      while (!self->waitEnded(std::chrono::seconds(1))) {
      }
    });
    base::spawn("demo session listing", [self, accepted, api = o.api, list, name, device, control, realName,
                                         visitor = o.visitor.has_value()](std::stop_token end) {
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
      // Without a second viewer, control is the real viewer's when it
      // joined to control; with one, the second viewer says.
      if (!visitor && r.Control) {
        std::lock_guard lk(control->mu);
        control->holder = realName();
      }
      // Listed on the Local Host API for as long as it runs.
      const std::uint64_t id = api->addSession(realName(), "direct");
      {
        std::lock_guard lk(list->mu);
        list->byID[id] = {self, device, control};
      }
      reportControl(*list, *api);
      while (!self->waitEnded(std::chrono::seconds(1))) {
      }
      api->removeSession(id);
      {
        std::lock_guard lk(list->mu);
        list->byID.erase(id);
      }
      reportControl(*list, *api);
    });
  });
}

}  // namespace demohost
