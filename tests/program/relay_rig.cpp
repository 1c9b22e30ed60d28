// The far side of a whole-program test of reaching a host by its ID: a
// double of the signalling and relay service on 127.0.0.1, the host that
// has the ID (reached only through the relay), and another machine that
// answers at the LAN address the service lists for that host but has
// another ID. Run inside a network namespace of the test's own, where the
// LAN address sits on the loopback device.
//
//   relay_rig -dir DIR -lan ADDRESS -key TOKEN-KEY
//
// It writes DIR/rig.url (the relay's plain endpoint) once everything
// listens, then, every 100 ms, DIR/rig.status: what each side has seen.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/tasks.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/host/screen_host.hpp"
#include "testkit/media/pictures.hpp"
#include "testkit/relay/relay_double.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kRightID = "1111111111";
constexpr const char* kWrongID = "2222222222";

// Sends the host's picture (a solid colour of the test's) until the session ends.
void streamPicture(std::shared_ptr<testkit::HostSession> s, testkit::media::Rgb colour) {
  if (!s->waitHandshake(30s) || !s->keyed()) return;
  testkit::ScreenSender tx(s, {.bitrate = 1'000'000, .fps = 10, .screenContent = true});
  const auto pic = testkit::media::solidPicture(640, 360, colour);
  for (int frame = 0; !s->ended(); ++frame) {
    if (!tx.sendPicture(pic, frame % 20 == 0)) break;
    std::this_thread::sleep_for(100ms);
  }
}

testkit::HostOptions hostOptions(std::string ip, std::uint16_t port, std::string id, std::string name) {
  testkit::HostOptions o;
  o.ip = std::move(ip);
  o.port = port;
  o.id = std::move(id);
  wire::Msg info;
  info.Kind = "hostinfo";
  info.Name = std::move(name);
  info.Version = "3.0.38";
  info.Platform = "linux";
  info.DeskID = o.id;
  o.script.hostinfo = info;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, lan, key;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "-dir") dir = argv[i + 1];
    else if (a == "-lan") lan = argv[i + 1];
    else if (a == "-key") key = argv[i + 1];
  }
  if (dir.empty() || lan.empty() || key.empty()) {
    std::fprintf(stderr, "usage: relay_rig -dir DIR -lan ADDRESS -key TOKEN-KEY\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);

  // The other machine: on the LAN address, reporting its own ID.
  testkit::HostDouble wrong(hostOptions(lan, 0, kWrongID, "Another machine"));
  std::atomic<int> wrongSessions{0};
  wrong.onSession([&](testkit::HostSession& s) {
    ++wrongSessions;
    base::spawn("rig picture", [s = s.shared_from_this()] { streamPicture(s, testkit::media::Rgb{220, 30, 30}); });
  });
  // The host with the ID: on loopback, where the viewer cannot know it is.
  testkit::HostDouble right(hostOptions("127.0.0.1", 0, kRightID, "Rig host"));
  std::atomic<int> rightSessions{0};
  right.onSession([&](testkit::HostSession& s) {
    ++rightSessions;
    base::spawn("rig picture", [s = s.shared_from_this()] { streamPicture(s, testkit::media::Rgb{40, 200, 220}); });
  });

  testkit::RelayDouble::Options ro;
  ro.tokenKey = key;
  testkit::RelayDouble relayd(ro);
  testkit::RelayHost h;
  h.candidates = {{"reflexive", "192.0.2.10"}, {"lan", {lan}}, {"port", wrong.port()}, {"version", "3.0.38"}};
  h.serve = [&](std::shared_ptr<vtransport::Transport> t) { right.serveSession(std::move(t)); };
  relayd.addHost(kRightID, std::move(h));

  {
    std::ofstream(fs::path(dir) / "rig.url.tmp") << relayd.url("/ws");
    fs::rename(fs::path(dir) / "rig.url.tmp", fs::path(dir) / "rig.url");
  }
  std::printf("relay_rig: ready, relay %s, other machine at %s:%u\n", relayd.url("/ws").c_str(), lan.c_str(),
              unsigned(wrong.port()));
  std::fflush(stdout);

  for (;;) {
    int validViewer = 0, badTokens = 0;
    for (const auto& r : relayd.requests()) {
      if (!r.tokenValid) ++badTokens;
      if (r.role == "viewer" && r.tokenValid) ++validViewer;
    }
    std::string status = fmt::format(
        "lookups {}\nviewer-requests {}\nbad-tokens {}\nrelayed-sessions {}\nright-sessions {}\n"
        "wrong-connections {}\nwrong-stream-requests {}\nwrong-sessions {}\n",
        relayd.requests("lookup").size(), validViewer, badTokens, relayd.sessions(), rightSessions.load(),
        wrong.connections(), wrong.streamRequests().size(), wrongSessions.load());
    {
      std::ofstream(fs::path(dir) / "rig.status.tmp") << status;
    }
    fs::rename(fs::path(dir) / "rig.status.tmp", fs::path(dir) / "rig.status");
    std::this_thread::sleep_for(100ms);
  }
}
