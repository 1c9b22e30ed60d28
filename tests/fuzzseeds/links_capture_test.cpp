// Whole answers of the doubles around a session, as the viewer's side reads
// them on the loopback and checked with the real readers: HTTP bodies
// (chunked and by length) from the update server, a host's health answer,
// the relay's notice that a host is offline, the reflector's reply, and the
// files the viewer's own writers keep between runs (the interrupted
// transfers, "theme.json"); then what the desktop's programs print and the
// versions the viewer compares.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/file.hpp"
#include "net/bufreader.hpp"
#include "net/httpclient.hpp"
#include "net/tcp.hpp"
#include "net/udp.hpp"
#include "punch/birthday.hpp"
#include "punch/datagrams.hpp"
#include "punch/nat.hpp"
#include "relay/client.hpp"
#include "relay/exchange.hpp"
#include "relay/messages.hpp"
#include "relay/token.hpp"
#include "selfupdate/http_get.hpp"
#include "selfupdate/version.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/memstream.hpp"
#include "testkit/relay/relay_double.hpp"
#include "testkit/udp/reflector.hpp"
#include "testkit/update/update_server.hpp"
#include "tests/base/temp_home.hpp"
#include "tests/fuzzseeds/seeds.hpp"
#include "theme/store.hpp"
#include "theme/system_probe.hpp"
#include "viewerapp/files/resumefile.hpp"
#include "viewerapp/links/direct.hpp"
#include "viewerapp/links/healthz.hpp"
#include "vtransport/ws.hpp"
#include "ws/dialer.hpp"

namespace {

using namespace std::chrono_literals;
using fuzzseeds::Seed;

// An upper limit for a step that hangs, not a delay: a step that finishes sooner does not wait.
constexpr auto kPatience = 20s;

// Worked out anew at each call, so every step that asks for a deadline gets the full 20 seconds.
base::TimePoint deadline() { return std::chrono::steady_clock::now() + kPatience; }

// Every byte of the answer to one request, up to the end of the connection.
std::string httpExchange(const std::string& hostPort, const std::string& request) {
  // A failed dial or write gives an empty string. The caller cannot tell why, only that there was
  // no answer.
  auto c = net::dialTcp(hostPort, deadline());
  if (!c) return {};
  (void)(*c)->setReadDeadline(deadline());
  if (!(*c)->writeAll(base::asBytes(request))) return {};
  std::string out;
  std::uint8_t buf[4096];
  for (;;) {
    auto n = (*c)->read(buf);
    // A read error ends the loop just as the end of the connection does, and what arrived until
    // then is returned.
    if (!n || *n == 0) break;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
  return out;
}

std::string get(const std::string& hostPort, const std::string& path) {
  // The request asks for the connection to be closed because httpExchange reads until it ends. On
  // a connection kept open, the read would sit there until its deadline.
  return httpExchange(hostPort, "GET " + path + " HTTP/1.1\r\nHost: " + hostPort + "\r\nConnection: close\r\n\r\n");
}

std::shared_ptr<testkit::MemStream> streamOf(std::string_view bytes) {
  // The stream gets its own copy of the bytes, so one captured answer can be given to several
  // readers, each starting at the first byte.
  return std::make_shared<testkit::MemStream>(base::Bytes(bytes.begin(), bytes.end()));
}

// A TCP stream that keeps a copy of every byte read from it.
class Recording : public net::Stream {
 public:
  explicit Recording(net::StreamPtr s) : s_(std::move(s)) {}
  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    // The inner read runs without the lock, so bytes() can be called while a read is blocked. Only
    // the append is guarded.
    auto n = s_->read(buf);
    if (n) {
      std::lock_guard lk(mu_);
      // Just the n bytes that arrived are kept, not the whole buffer, and a failed read adds
      // nothing.
      in_.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
    return n;
  }
  // Writes pass through unrecorded: the seeds are made of what the viewer's side receives.
  base::Result<std::size_t> write(base::ByteView d) override { return s_->write(d); }
  base::Status close() override { return s_->close(); }
  base::Status setReadDeadline(base::TimePoint t) override { return s_->setReadDeadline(t); }
  base::Status setWriteDeadline(base::TimePoint t) override { return s_->setWriteDeadline(t); }
  net::Addr localAddr() const override { return s_->localAddr(); }
  net::Addr remoteAddr() const override { return s_->remoteAddr(); }
  std::string bytes() const {
    std::lock_guard lk(mu_);
    return in_;
  }

 private:
  net::StreamPtr s_;
  // Mutable because bytes() is const and still has to lock it.
  mutable std::mutex mu_;
  std::string in_;
};

// A dialer whose connection records what it reads.
ws::Dialer recordingDialer(std::shared_ptr<Recording>& rec) {
  ws::Dialer d;
  d.HandshakeTimeout = kPatience;
  // The function holds rec by reference, so the caller's pointer must outlive the dialer's use. It
  // stays null until a dial succeeds, and a further dial replaces it.
  d.NetDial = [&rec](std::string_view, std::string_view address) -> base::Result<net::StreamPtr> {
    auto c = net::dialTcp(address, deadline());
    if (!c) return std::unexpected(c.error());
    rec = std::make_shared<Recording>(*c);
    // The dialer gets the same object that rec points to, so all it reads, the HTTP upgrade answer
    // included, ends up in the recording.
    return rec;
  };
  return d;
}

TEST(LinksCapture, HttpBodiesByChunksAndByLength) {
  testkit::update::UpdateServer server;
  const std::string body = testkit::update::patternBytes(0, 700);
  testkit::update::Answer chunked;
  chunked.body = body;
  chunked.chunked = true;
  server.serve("/chunked", chunked);
  testkit::update::Answer byLength;
  byLength.body = body;
  server.serve("/length", byLength);
  const std::string hostPort = server.base().substr(server.base().find("//") + 2);

  struct Case {
    const char* name;
    std::string path;
  };
  // Both paths serve the same body, so the two captures differ in how the body is framed, and one
  // expected value fits both.
  for (const Case& c : {Case{"chunked", "/chunked"}, Case{"length", "/length"}}) {
    const std::string answer = get(hostPort, c.path);
    ASSERT_FALSE(answer.empty()) << c.name;
    // The gateways' client takes the whole body at once ...
    net::BufReader br(streamOf(answer));
    auto r = net::readHttpAnswer(br, "GET");
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(base::asString(r->body), body) << c.name;
    // ... the update download piece by piece.
    auto g = selfupdate::HttpGet::answerOn(streamOf(answer));
    ASSERT_TRUE(g->readHead());
    std::string got;
    // A small buffer on purpose: each call brings at most 100 bytes, so a longer body has to be
    // put together from several reads.
    std::uint8_t buf[100];
    for (;;) {
      auto n = g->readBody(buf);
      // An error fails the test here and only a count of 0 ends the body, so a broken transfer
      // cannot pass for a short one.
      ASSERT_TRUE(n) << c.name << ": " << n.error().message();
      if (*n == 0) break;
      got.append(reinterpret_cast<const char*>(buf), *n);
    }
    EXPECT_EQ(got, body) << c.name;
    // The same answer is stored twice, and the two seeds differ only in the byte put in front.
    fuzzseeds::put("http_body_fuzz", std::string("update-") + c.name, Seed{}.byte(0x38).raw(answer));
    fuzzseeds::put("http_body_fuzz", std::string("update-") + c.name + "-pieces", Seed{}.byte(0x0b).raw(answer));
  }
  server.stop();
}

TEST(LinksCapture, HostHealth) {
  testkit::HostDouble host;
  const std::string health = get(host.ip() + ":" + std::to_string(host.port()), "/healthz");
  net::BufReader br(streamOf(health));
  // The result of the HTTP reader is handed on whole, value or error, so it is readHealthAnswer
  // that turns a failed read into its own answer.
  auto p = viewerapp::readHealthAnswer(net::readHttpAnswer(br, "GET"));
  ASSERT_TRUE(p.info);
  EXPECT_TRUE(p.fromHost);
  EXPECT_EQ(p.info->id, "1234567890");
  // The byte packs two numbers, 2 in the low two bits and 5 above them, which makes 22. The other
  // link_answers_fuzz seed in this test file is built the same way.
  fuzzseeds::put("link_answers_fuzz", "host-health", Seed{}.byte(2 | 4 * 5).raw(health));
  host.stop();
}

TEST(LinksCapture, RelayHostOfflineNotice) {
  const std::string key = "test-relay-key-0123456789abcdefghijk";
  testkit::RelayDouble::Options o;
  // The relay and the token client below must share this key, since the token sent with the
  // request is made from it.
  o.tokenKey = key;
  testkit::RelayDouble relayd(o);
  testkit::RelayHost offline;
  // The host is registered but not online, so the relay knows the ID and has an absence to report.
  offline.online = false;
  relayd.addHost("1111111111", offline);
  relay::Settings s;
  s.tokenKey = key;
  relay::Client tokens(s);

  std::shared_ptr<Recording> rec;
  auto c = recordingDialer(rec).Dial(relayd.url("/ws"));
  ASSERT_TRUE(c) << c.error().message();
  // The request goes out on the bare WebSocket connection; only afterwards is that connection
  // wrapped as a session transport.
  ASSERT_TRUE(relay::sendRequest(**c, relay::viewerRequest("1111111111", tokens.Token("1111111111", relay::RoleControl),
                                                          "viewer-00112233aabbccdd", "")));
  // The session transport over this connection ends on the notice.
  auto tr = vtransport::NewWS(*c);
  auto m = tr->ReadMsg();
  // The read is meant to fail: the notice reaches the session as an error with this text, not as a
  // message.
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), vtransport::kHostWentOffline);
  const std::string raw = rec->bytes();
  // The recording starts with the HTTP upgrade answer. Skipping its blank line, 4 bytes long,
  // leaves the WebSocket frames alone.
  const auto frames = raw.substr(raw.find("\r\n\r\n") + 4);
  ASSERT_FALSE(frames.empty());
  fuzzseeds::put("link_answers_fuzz", "relay-host-offline", Seed{}.byte(1 | 4 * 3).raw(frames));
  relayd.stop();
}

TEST(LinksCapture, ReflectorReplyAndPunchDatagrams) {
  // Port 0 lets the system choose a free port, here and for the socket below, so parallel runs do
  // not collide.
  auto refl = testkit::udp::Reflector::start(net::Addr(net::IP::loopbackV4(), 0));
  ASSERT_TRUE(refl) << refl.error().message();
  auto sock = net::listenUdp(net::Addr(net::IP::loopbackV4(), 0));
  ASSERT_TRUE(sock);
  auto pub = punch::Reflexive(**sock, (*refl)->addr(), kPatience);
  ASSERT_TRUE(pub) << pub.error().message();
  // Nothing translates addresses on the loopback, so the address the reflector saw must be the
  // socket's own.
  EXPECT_EQ(*pub, (*sock)->localAddr());
  // Reflexive hands back only the address, so the reply's text is put together again from the
  // prefix and that address, then checked with the real parser.
  const std::string reply = std::string(punch::kReflexivePrefix) + pub->toString();
  auto parsed = punch::parseReflexiveReply(base::asBytes(reply));
  // There are two layers to check: the outer one must hold before the inner one is looked at, and
  // the double star below then reaches the address.
  ASSERT_TRUE(parsed && *parsed);
  EXPECT_EQ(**parsed, *pub);

  // A reflector reply, then a peer that probes, answers and announces its
  // pair on both sockets, as the birthday punch's reader sees them.
  Seed s;
  s.record(0, base::asBytes(reply));
  // The first byte of each record tells the senders apart: 0 for the reflector's reply above, 2
  // and 3 here for the same two datagrams sent twice.
  for (std::uint8_t from : {2, 3}) {
    s.record(from, base::asBytes(punch::kProbe));
    s.record(from, base::asBytes(punch::kAnswer));
  }
  // The two ranks differ only in their last byte, 09 here and 08 below, and no two bytes within a
  // rank are equal, so a mix-up in byte order would show.
  s.record(4, punch::rankMessage(punch::kWinPrefix, 0x0102030405060709ull));
  s.record(5, punch::rankMessage(punch::kWinAckPrefix, 0x0102030405060708ull));
  fuzzseeds::put("punch_datagrams_fuzz", "reflector-and-peer", s);
  (*refl)->stop();
}

TEST(LinksCapture, SavedTransfersAndTheme) {
  testhome::TempHome home;
  viewerapp::persistedXfer up;
  up.host = "192.168.1.20";
  up.dir = 0;
  up.name = "report.pdf";
  up.localPath = (home.root() / "report.pdf").string();
  up.remoteDir = "C:\\Users\\desk\\Documents";
  up.size = 48213;
  up.overwrite = true;
  // A copy, so the host, the remote folder, the size and the overwrite flag stay the same in both
  // unless set again below.
  auto down = up;
  down.dir = 1;
  down.name = "photos.zip";
  down.localPath = (home.root() / "Downloads" / "photos.zip").string();
  down.remoteMtime = 1765432100;
  down.savedAt = 0;
  viewerapp::saveXfersForHost(up.host, {up, down});
  // Compared as whole lists, so the order of the two transfers has to survive the file as well.
  EXPECT_EQ(viewerapp::loadAllPersistedXfers(), (std::vector<viewerapp::persistedXfer>{up, down}));
  auto file = base::readFile(viewerapp::xferStatePath(), 1 << 20);
  ASSERT_TRUE(file);
  fuzzseeds::put("saved_state_fuzz", "transfers", Seed{}.byte(0).raw(*file));

  const auto themePath = home.root() / "theme.json";
  theme::Store::Options o;
  // The path is captured by value, and both stores below are made from the same options.
  o.path = [themePath] { return themePath.string(); };
  {
    theme::Store store(o);
    store.Set(theme::Sunrise);
  }
  theme::Store again(o);
  // This store has nothing in memory from the first, so the theme has to come from the file.
  EXPECT_EQ(again.Load(), theme::Sunrise);
  auto text = base::readFile(themePath, 1 << 16);
  ASSERT_TRUE(text);
  fuzzseeds::put("saved_state_fuzz", "theme", Seed{}.byte(1).raw(*text));
}

// What the desktop's programs print (as GNOME and the settings portal
// answer; no desktop runs here), and the versions the viewer compares.
TEST(LinksCapture, DesktopAnswersAndVersions) {
  struct Probe {
    const char* name;
    std::vector<std::string> outputs;  // gdbus, gsettings colour scheme, gsettings theme
    bool dark;
  };
  // The number of outputs shows how far each case gets: the portal's answer settles the first, the
  // second needs the colour scheme too, and the third goes on to the theme's name.
  for (const Probe& p : {Probe{"portal-dark", {"(<<uint32 1>>,)\n"}, true},
                         Probe{"portal-none-gnome-light", {"(<uint32 0>,)\n", "'prefer-light'\n"}, false},
                         Probe{"gtk-theme-dark", {"(<<uint32 0>>,)\n", "'default'\n", "'Adwaita-dark'\n"}, true}}) {
    Seed s;
    s.byte(2);  // the session bus is there
    std::size_t next = 0;
    theme::DesktopProbe::Options o;
    o.busAddress = [] { return std::optional<std::string>("unix:path=/nonexistent/bus"); };
    // The command is ignored and the outputs are given out in call order, so a probe that asked in
    // another order would get the wrong text. Once they run out, each further call fails like a
    // missing program.
    o.run = [&](const std::vector<std::string>&, const base::RunOptions&) -> base::Result<base::RunResult> {
      if (next >= p.outputs.size()) return base::fail("no such program");
      return base::RunResult{0, p.outputs[next++]};
    };
    EXPECT_EQ(theme::DesktopProbe(o).probe(), (theme::ProbeResult{p.dark, true})) << p.name;
    for (const auto& out : p.outputs) s.record(0, base::asBytes(out));
    fuzzseeds::put("desktop_texts_fuzz", p.name, s);
  }

  // Only the first three are compared below; the rest are odd forms, with spaces, letters or
  // signs, that go into the seed unchecked.
  const std::vector<std::string> versions = {std::string(selfupdate::kCurrentVersion), "3.0.38.1", "3.1.0",
                                             " 3 . 0 . 39 ", "3.0.x", "+4", "-1.2"};
  EXPECT_TRUE(selfupdate::VersionLess(versions[0], versions[1]));
  EXPECT_TRUE(selfupdate::VersionLess(versions[1], versions[2]));
  Seed v;
  v.byte(1);
  // These records have no leading byte of their own, unlike the program outputs above.
  for (const auto& t : versions) v.record(base::asBytes(t));
  fuzzseeds::put("desktop_texts_fuzz", "versions", v);
}

}  // namespace
