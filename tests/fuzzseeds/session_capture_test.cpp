// One whole session against the host double on the loopback, recorded on
// the viewer's side at three depths: the raw bytes of the TCP stream (the
// HTTP answer and the WebSocket frames), the messages of the link (the
// handshake frames and the sealed records), and the opened payloads of
// every channel as the session model is handed them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "e2e/handshake.hpp"
#include "net/http.hpp"
#include "net/tcp.hpp"
#include "testkit/host/files_host.hpp"
#include "testkit/host/clip_host.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/host/screen_host.hpp"
#include "testkit/host/sound_host.hpp"
#include "testkit/host/tunnel_host.hpp"
#include "testkit/media/pictures.hpp"
#include "testkit/media/png_encode.hpp"
#include "tests/base/temp_home.hpp"
#include "tests/fuzzseeds/seeds.hpp"
#include "viewerapp/files/fileproto.hpp"
#include "viewerapp/links/conn.hpp"
#include "viewerapp/links/direct.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "vtransport/ws.hpp"
#include "wire/msg.hpp"
#include "ws/dialer.hpp"

namespace {

using namespace std::chrono_literals;
using fuzzseeds::Seed;

constexpr auto kPatience = 20s;

// A TCP stream that keeps a copy of every byte read from it.
class RecordingStream : public net::Stream {
 public:
  explicit RecordingStream(net::StreamPtr s) : s_(std::move(s)) {}
  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    auto n = s_->read(buf);
    if (n) {
      std::lock_guard lk(mu_);
      in_.insert(in_.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    return n;
  }
  base::Result<std::size_t> write(base::ByteView d) override { return s_->write(d); }
  base::Status close() override { return s_->close(); }
  base::Status setReadDeadline(base::TimePoint t) override { return s_->setReadDeadline(t); }
  base::Status setWriteDeadline(base::TimePoint t) override { return s_->setWriteDeadline(t); }
  net::Addr localAddr() const override { return s_->localAddr(); }
  net::Addr remoteAddr() const override { return s_->remoteAddr(); }
  base::Bytes bytes() const {
    std::lock_guard lk(mu_);
    return in_;
  }

 private:
  net::StreamPtr s_;
  mutable std::mutex mu_;
  base::Bytes in_;
};

// A session transport that keeps a copy of every message read from it.
class RecordingLink : public vtransport::Transport {
 public:
  explicit RecordingLink(vtransport::TransportPtr t) : t_(std::move(t)) {}
  base::Status Close() override { return t_->Close(); }
  base::Status Abort() override { return t_->Abort(); }
  base::Result<base::Bytes> ReadMsg() override {
    auto m = t_->ReadMsg();
    if (m) {
      std::lock_guard lk(mu_);
      msgs_.push_back(*m);
    }
    return m;
  }
  base::Status WriteMsg(base::ByteView m) override { return t_->WriteMsg(m); }
  base::Status SetReadDeadline(base::TimePoint t) override { return t_->SetReadDeadline(t); }
  vtransport::Flusher* flusher() override { return t_->flusher(); }
  std::vector<base::Bytes> msgs() const {
    std::lock_guard lk(mu_);
    return msgs_;
  }

 private:
  vtransport::TransportPtr t_;
  mutable std::mutex mu_;
  std::vector<base::Bytes> msgs_;
};

// What the session model is handed, by channel: 0 control, 1 frame,
// 2 tunnel, 3 file message, 4 file data, 5 sound.
struct Delivered {
  std::uint8_t selector;
  base::Bytes payload;
  wire::Msg msg;  // selector 0
};

class Recorder {
 public:
  void add(Delivered d) {
    std::lock_guard lk(mu_);
    got_.push_back(std::move(d));
    cv_.notify_all();
  }
  // Waits until pred holds for what arrived.
  template <class Pred>
  bool waitFor(Pred pred) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, kPatience, [&] { return pred(got_); });
  }
  std::vector<Delivered> all() const {
    std::lock_guard lk(mu_);
    return got_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Delivered> got_;
};

std::size_t count(const std::vector<Delivered>& v, std::uint8_t sel) {
  return std::size_t(std::count_if(v.begin(), v.end(), [&](const Delivered& d) { return d.selector == sel; }));
}
bool hasCtrl(const std::vector<Delivered>& v, std::string_view kind, std::size_t n = 1) {
  return std::size_t(std::count_if(v.begin(), v.end(), [&](const Delivered& d) {
           return d.selector == 0 && d.msg.Kind == kind;
         })) >= n;
}

wire::Msg msg(std::string kind) {
  wire::Msg m;
  m.Kind = std::move(kind);
  return m;
}

base::Bytes tunnelFrame(std::uint32_t id, std::uint8_t op, std::string_view payload) {
  base::Bytes f(5 + payload.size());
  base::putU32BE(f.data(), id);
  f[4] = op;
  std::copy(payload.begin(), payload.end(), f.begin() + 5);
  return f;
}

// The length of the WebSocket frame (from a server, so unmasked) at the
// start of b, 0 when b does not hold a whole one.
std::size_t frameLength(base::ByteView b) {
  if (b.size() < 2) return 0;
  std::size_t head = 2, len = b[1] & 0x7f;
  if (len == 126) {
    if (b.size() < 4) return 0;
    len = std::size_t(b[2]) << 8 | b[3];
    head = 4;
  } else if (len == 127) {
    if (b.size() < 10) return 0;
    len = 0;
    for (int i = 2; i < 10; i++) len = len << 8 | b[i];
    head = 10;
  }
  if (b[1] & 0x80) head += 4;
  return b.size() - head >= len ? head + len : 0;
}

base::Bytes be64(std::uint64_t v) {
  base::Bytes b(8);
  for (int i = 7; i >= 0; i--, v >>= 8) b[i] = std::uint8_t(v);
  return b;
}

class SessionCapture : public ::testing::Test {
 protected:
  testhome::TempHome home;
};

TEST_F(SessionCapture, WholeSessionFromTheHostDouble) {
  // The host's shared folder.
  const auto share = home.root() / "share";
  std::filesystem::create_directories(share / "pics");
  std::ofstream(share / "notes.txt") << "hello from the host\n";
  std::ofstream(share / "pics" / "a.bin") << std::string(40, 'x');

  testkit::FileHost files(share);
  std::shared_ptr<testkit::SoundHost> sound;
  std::shared_ptr<testkit::TunnelHost> tunnel;
  testkit::HostDouble host;
  testkit::SessionScript script;
  script.hostinfo = msg("hostinfo");
  script.hostinfo->Version = "3.0.37";
  script.hostinfo->Platform = "windows";
  script.hostinfo->Name = "FRONT-DESK";
  script.hostinfo->DeskID = "1234567890";
  host.setScript(script);
  host.onSession([&](testkit::HostSession& s) {
    files.attach(s);
    sound = testkit::SoundHost::attach(s, {.rate = 48000, .samples = 1920, .chunkSamples = 960});
    tunnel = testkit::TunnelHost::attach(s, {});
  });

  // The dial, with the TCP stream recorded.
  std::shared_ptr<RecordingStream> wire;
  ws::Dialer d;
  d.HandshakeTimeout = kPatience;
  d.NetDial = [&](std::string_view, std::string_view address) -> base::Result<net::StreamPtr> {
    auto c = net::dialTcp(address, std::chrono::steady_clock::now() + kPatience);
    if (!c) return std::unexpected(c.error());
    wire = std::make_shared<RecordingStream>(*c);
    return wire;
  };
  net::HttpResponse answer;
  auto conn = d.Dial(viewerapp::streamURL(host.ip(), host.port(), "viewer-00112233aabbccdd", true), nullptr, &answer);
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_EQ(answer.statusCode, 101);

  auto link = std::make_shared<RecordingLink>(vtransport::NewWS(*conn));
  auto cli = viewerapp::client::make(link);
  ASSERT_TRUE(cli->handshakeE2E(viewerapp::builtinE2EKey()));

  Recorder rec;
  cli->onCtrl = [&](wire::MsgText& json) {
    auto m = wire::decode(json.view());
    ASSERT_TRUE(m) << m.error().message();
    rec.add({0, base::toBytes(json.view()), *m});
  };
  cli->onFrame = [&](base::ByteView f) { rec.add({1, base::Bytes(f.begin(), f.end()), {}}); };
  cli->onTunnel = [&](base::ByteView f) { rec.add({2, base::Bytes(f.begin(), f.end()), {}}); };
  cli->onFile = [&](bool meta, base::ByteView f) {
    rec.add({std::uint8_t(meta ? 3 : 4), base::Bytes(f.begin(), f.end()), {}});
  };
  cli->onAudio = [&](base::ByteView f) { rec.add({5, base::Bytes(f.begin(), f.end()), {}}); };
  std::thread reader([&] { cli->run(); });
  auto hs = host.nextSession(kPatience);
  ASSERT_TRUE(hs);

  // Hello, consent and a chat line echoed back.
  auto info = msg("viewerinfo");
  info.Version = "3.0.38";
  info.Platform = "linux";
  ASSERT_TRUE(cli->sendCtrl(info));
  ASSERT_TRUE(rec.waitFor([](auto& v) { return hasCtrl(v, "consent"); }));
  auto chat = msg("chat");
  chat.Text = "hello, can you see my screen?";
  ASSERT_TRUE(cli->sendCtrl(chat));
  ASSERT_TRUE(rec.waitFor([](auto& v) { return hasCtrl(v, "chat"); }));

  // The host's clipboard: a text, then a picture.
  ASSERT_TRUE(testkit::setHostClipboardText(*hs, "order 4711, second shelf"));
  auto png = testkit::media::encodePNG(testkit::media::movingSquare(16, 12, 2, {10, 20, 30}, {200, 100, 50}, 6));
  ASSERT_TRUE(png);
  ASSERT_TRUE(testkit::setHostClipboardImage(*hs, *png));
  ASSERT_TRUE(rec.waitFor([](auto& v) { return hasCtrl(v, "clipboard") && hasCtrl(v, "clipboard-image"); }));

  // The screen: a size, a tile, then an H.264 sequence with a second size.
  testkit::ScreenSender screen(hs, {.bitrate = 200'000});
  ASSERT_TRUE(screen.sendResize(64, 48));
  ASSERT_TRUE(screen.sendTile(16, 8, testkit::media::movingSquare(16, 16, 1), 80));
  for (int i = 0; i < 3; i++) ASSERT_TRUE(screen.sendPicture(testkit::media::movingSquare(64, 48, i)));
  ASSERT_TRUE(screen.sendPicture(testkit::media::movingSquare(48, 32, 0)));
  ASSERT_TRUE(rec.waitFor([](auto& v) { return count(v, 1) >= 8; }));

  // Sound: start, two chunks, stop.
  auto audio = msg("audio");
  audio.Value = 1;
  ASSERT_TRUE(cli->sendCtrl(audio));
  ASSERT_TRUE(rec.waitFor([](auto& v) { return hasCtrl(v, "audio-start") && count(v, 5) >= 2; }));
  ASSERT_TRUE(cli->sendCtrl(msg("audio")));

  // A tunnel: open, data echoed, close.
  ASSERT_TRUE(cli->sendTunnel(tunnelFrame(1, 'o', "127.0.0.1:5900")));
  ASSERT_TRUE(rec.waitFor([](auto& v) { return count(v, 2) >= 1; }));
  ASSERT_TRUE(cli->sendTunnel(tunnelFrame(1, 'd', "RFB 003.008\n")));
  ASSERT_TRUE(rec.waitFor([](auto& v) { return count(v, 2) >= 2; }));
  ASSERT_TRUE(tunnel->sendClose(1));
  ASSERT_TRUE(rec.waitFor([](auto& v) { return count(v, 2) >= 3; }));

  // Files: a listing, a download, and one of each file-system request.
  auto list = msg("fs-list");
  list.ID = 1;
  list.Path = "/";
  ASSERT_TRUE(cli->sendCtrl(list));
  ASSERT_TRUE(rec.waitFor([](auto& v) { return hasCtrl(v, "fs-listing"); }));
  auto get = msg("fs-get");
  get.Path = "/";
  get.Name = "notes.txt";
  ASSERT_TRUE(cli->sendCtrl(get));
  ASSERT_TRUE(rec.waitFor([](auto& v) { return count(v, 3) >= 2 && count(v, 4) >= 1; }));
  // A file that is not there, and an upload the host judges.
  auto missing = msg("fs-get");
  missing.Path = "/";
  missing.Name = "missing.txt";
  ASSERT_TRUE(cli->sendCtrl(missing));
  ASSERT_TRUE(rec.waitFor([](auto& v) { return hasCtrl(v, "fs-error"); }));
  auto begin = msg("file-begin");
  begin.Name = "up.txt";
  begin.Path = "/";
  begin.Size = 5;
  ASSERT_TRUE(cli->sendFileMeta(begin));
  ASSERT_TRUE(cli->sendFileChunk(base::asBytes("hello")));
  viewerapp::sha256Stream sum;
  sum.update(base::asBytes("hello"));
  auto end = msg("file-end");
  end.Sum = sum.hex();
  ASSERT_TRUE(cli->sendFileMeta(end));
  ASSERT_TRUE(rec.waitFor([](auto& v) { return hasCtrl(v, "file-result"); }));

  struct FsxCall {
    wire::Msg req;
    std::string drivePath;  // the same request as the drive's file system makes it
    std::uint8_t driveOp;   // drive_fuzz's request byte for it
  };
  std::vector<FsxCall> calls;
  auto fsx = [&](std::string kind, std::string path, std::uint8_t op, auto&& more) {
    auto m = msg(std::move(kind));
    m.ID = std::int64_t(calls.size()) + 100;
    m.Path = path;
    more(m);
    calls.push_back({m, path, op});
  };
  auto none = [](wire::Msg&) {};
  fsx("fsx-stat", "/notes.txt", 0, none);
  fsx("fsx-stat", "/pics", 10, none);
  fsx("fsx-stat", "/missing", 20, none);
  fsx("fsx-readdir", "/", 1, none);
  fsx("fsx-statfs", "/", 2, none);
  fsx("fsx-read", "/notes.txt", 3, [](wire::Msg& m) { m.Length = 64; });
  fsx("fsx-write", "/new.txt", 4, [](wire::Msg& m) { m.Data = base::base64Encode(base::asBytes("written")); });
  fsx("fsx-create", "/made.txt", 5, none);
  fsx("fsx-truncate", "/made.txt", 6, [](wire::Msg& m) { m.Size = 3; });
  fsx("fsx-unlink", "/made.txt", 7 | 16, none);
  fsx("fsx-mkdir", "/dir", 8, none);
  fsx("fsx-rename", "/dir", 9, [](wire::Msg& m) { m.To = "/dir-new"; });
  fsx("fsx-rmdir", "/dir-new", 7, none);
  for (auto& c : calls) {
    ASSERT_TRUE(cli->sendCtrl(c.req));
    ASSERT_TRUE(rec.waitFor([&](auto& v) {
      return std::any_of(v.begin(), v.end(), [&](const Delivered& x) { return x.msg.ID == c.req.ID; });
    })) << c.req.Kind;
  }

  cli->close();
  reader.join();
  host.stop();

  const auto got = rec.all();
  const auto msgs = link->msgs();
  const auto raw = wire->bytes();

  // ---- What the link carried: the handshake, then sealed records.
  ASSERT_GE(msgs.size(), 3u);
  std::vector<base::Bytes> handshake, sealed;
  for (auto& m : msgs) (m.at(0) == viewerapp::chHandshake ? handshake : sealed).push_back(m);
  ASSERT_EQ(handshake.size(), 2u);  // the host's SPAKE2 message and its confirmation
  EXPECT_EQ(handshake[0].at(1), e2e::kTagHostMsg);
  EXPECT_EQ(handshake[1].at(1), e2e::kTagHostConfirm);
  {
    Seed frames;
    frames.byte(0);
    for (auto& h : handshake) frames.record(h);
    fuzzseeds::put("e2e_handshake_fuzz", "host-handshake", frames);
    Seed direct;
    direct.byte(1)
        .record(base::ByteView(handshake[0]).subspan(2))
        .record(base::ByteView(handshake[1]).subspan(2));
    fuzzseeds::put("e2e_handshake_fuzz", "host-spake2-and-confirm", direct);
  }
  {
    // Sealed records as the host sent them, and the same mixed with records
    // the target seals itself (0xff first), so both paths have a start.
    Seed forged, mixed;
    for (std::size_t i = 0; i < sealed.size() && i < 12; i++) {
      auto body = base::ByteView(sealed[i]).subspan(1);
      if (body.size() > 512) continue;
      forged.record(body);
      mixed.record(0xff, base::asBytes("genuine record"));
      mixed.record(body);
    }
    fuzzseeds::put("e2e_open_fuzz", "host-records", forged);
    fuzzseeds::put("e2e_open_fuzz", "host-records-mixed", mixed);
  }

  // ---- The TCP stream: the upgrade answer, then the frames.
  const std::string_view text = base::asString(raw);
  const auto headEnd = text.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string_view::npos);
  fuzzseeds::put("http_head_fuzz", "host-upgrade", Seed{}.byte(0).raw(text.substr(0, headEnd + 4)));
  fuzzseeds::put("http_head_fuzz", "host-upgrade-bytewise", Seed{}.byte(31).raw(text.substr(0, headEnd + 4)));
  {
    base::ByteView rest = base::ByteView(raw).subspan(headEnd + 4);
    std::vector<base::ByteView> frames;
    while (auto n = frameLength(rest)) {
      frames.push_back(rest.first(n));
      rest = rest.subspan(n);
    }
    EXPECT_GE(frames.size(), msgs.size());
    // Runs of whole frames, each seed kept under 4 KiB and 60 frames, each
    // read cut differently.
    int part = 0;
    Seed s;
    std::size_t inSeed = 0;
    auto flush = [&] {
      if (inSeed == 0) return;
      fuzzseeds::put("ws_read_fuzz", "host-frames-" + std::to_string(part++), s);
      s = Seed{};
      inSeed = 0;
    };
    for (auto f : frames) {
      if (f.size() > 4000) continue;
      if (inSeed && (s.bytes.size() + f.size() > 4096 || inSeed >= 60)) flush();
      if (!inSeed) s.byte(std::uint8_t(part * 17 % 64));
      s.raw(f);
      inSeed++;
    }
    flush();
    EXPECT_GE(part, 2);
  }

  // ---- The opened payloads, by channel.
  // Seeds of the session targets: each takes the payloads `pick` gives a
  // record kind (its first byte), skipping the others.
  auto sessionSeed = [&](std::string target, std::string name, auto pick) {
    Seed s;
    int n = 0;
    for (auto& g : got) {
      const int kind = pick(g);
      if (kind < 0 || g.payload.size() > 6000 || s.bytes.size() + g.payload.size() > 12000 || n >= 32) continue;
      s.record(std::uint8_t(kind), g.payload);
      n++;
    }
    ASSERT_GT(n, 0) << name;
    fuzzseeds::put(target, name, s);
  };
  auto ctrlOf = [](const Delivered& g, std::initializer_list<std::string_view> kinds) {
    return g.selector == 0 && std::find(kinds.begin(), kinds.end(), g.msg.Kind) != kinds.end();
  };
  // session_fuzz: control messages (kind 0).
  auto ctrl = [&](std::initializer_list<std::string_view> kinds) {
    return [&, kinds](const Delivered& g) { return ctrlOf(g, kinds) ? 0 : -1; };
  };
  sessionSeed("session_fuzz", "host-consent-chat", ctrl({"consent", "hostinfo", "chat"}));
  sessionSeed("session_fuzz", "host-fsx", ctrl({"fsx-r", "consent"}));
  sessionSeed("session_fuzz", "host-clipboard-info", ctrl({"hostinfo", "clipboard", "clipboard-image", "consent"}));
  // session_screen_fuzz: frames (0).
  sessionSeed("session_screen_fuzz", "host-screen", [](const Delivered& g) { return g.selector == 1 ? 0 : -1; });
  // session_sound_fuzz: sound (0), its control messages (1).
  sessionSeed("session_sound_fuzz", "host-sound", [&](const Delivered& g) {
    return g.selector == 5 ? 0 : ctrlOf(g, {"audio-start", "audio-error"}) ? 1 : -1;
  });
  // session_tunnel_fuzz: tunnel frames (0).
  sessionSeed("session_tunnel_fuzz", "host-tunnel", [](const Delivered& g) { return g.selector == 2 ? 0 : -1; });
  // session_files_fuzz: file messages (0), data (1), control about files
  // (2). The download that target has running is this one (notes.txt),
  // followed by the host's answers to a missing file and an upload.
  sessionSeed("session_files_fuzz", "host-download", [&](const Delivered& g) {
    return g.selector == 3 ? 0 : g.selector == 4 ? 1 : ctrlOf(g, {"fs-error", "file-result", "fs-listing"}) ? 2 : -1;
  });

  // The same payloads as records the demultiplexer's target seals itself
  // (0xff, channel, payload), then the host's own sealed records, which
  // that target's key does not open.
  {
    Seed genuine, mixed;
    genuine.byte(0);
    mixed.byte(0);
    const std::uint8_t channelOf[] = {viewerapp::chControl, viewerapp::chScreen, viewerapp::chTunnel,
                                      viewerapp::chFile,    viewerapp::chFile,   viewerapp::chSound};
    int n = 0;
    for (auto& g : got) {
      if (g.payload.size() > 1500 || n >= 40) continue;
      base::Bytes r{0xff, channelOf[g.selector]};
      if (g.selector == 3) r.push_back(viewerapp::fileMetaByte);
      if (g.selector == 4) r.push_back(viewerapp::fileDataByte);
      r.insert(r.end(), g.payload.begin(), g.payload.end());
      genuine.record(r);
      if (n < 6) mixed.record(r);
      n++;
    }
    for (std::size_t i = 0; i < sealed.size() && i < 4; i++)
      if (sealed[i].size() <= 1500) mixed.record(sealed[i]);
    fuzzseeds::put("channel_demux_fuzz", "host-payloads", genuine);
    fuzzseeds::put("channel_demux_fuzz", "host-sealed-mixed", mixed);
  }

  // Control messages one by one, as the message decoder's seeds.
  std::map<std::string, int> kinds;
  for (auto& g : got) {
    if (g.selector != 0 || kinds[g.msg.Kind]++ >= 2) continue;
    auto back = wire::decode(base::asString(g.payload));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, g.msg);
    fuzzseeds::put("wire_msg_fuzz", "host-" + g.msg.Kind + "-" + std::to_string(kinds[g.msg.Kind]),
                   Seed{}.raw(g.payload));
  }
  EXPECT_TRUE(kinds.count("consent") && kinds.count("fs-listing") && kinds.count("fsx-r") &&
              kinds.count("audio-start"));

  // ---- The drive: each file-system answer in the drive target's script
  // format, behind the request the drive's file system makes for it.
  {
    Seed all;
    for (auto& c : calls) {
      auto it = std::find_if(got.begin(), got.end(), [&](const Delivered& g) { return g.msg.ID == c.req.ID; });
      ASSERT_NE(it, got.end());
      const wire::Msg& a = it->msg;
      base::Bytes req{c.driveOp};
      req.insert(req.end(), c.drivePath.begin(), c.drivePath.end());
      base::Bytes ans;
      const std::string& k = c.req.Kind;
      if (k == "fsx-stat") {
        // size in bytes 1-8, mtime in 9-16, the flags in the low bits of byte 7
        ans = base::Bytes{0};
        auto sz = be64(std::uint64_t(a.Size)), mt = be64(std::uint64_t(a.Mtime));
        ans.insert(ans.end(), sz.begin(), sz.end());
        ans.insert(ans.end(), mt.begin(), mt.end());
        ans[7] = std::uint8_t((ans[7] & ~3) | (a.Exists ? 1 : 0) | (a.IsDir ? 2 : 0));
      } else if (k == "fsx-statfs") {
        ans = be64(std::uint64_t(a.Total));
        auto fr = be64(std::uint64_t(a.Free));
        ans.insert(ans.end(), fr.begin(), fr.end());
      } else if (k == "fsx-readdir") {
        ans = it->payload;  // the answer itself: the target decodes it
        ASSERT_FALSE(a.Entries.empty());
      } else if (k == "fsx-read") {
        auto data = base::base64Decode(a.Data);
        ASSERT_TRUE(data);
        ans = *data;
      } else if (k == "fsx-write") {
        ans = be64(std::uint64_t(a.N ? a.N : 7));
      } else {
        ans = base::Bytes{std::uint8_t(a.Error.empty() ? 0 : 1)};
      }
      all.record(req).record(ans);
      fuzzseeds::put("drive_fuzz", "host-" + k.substr(4) + "-" + std::to_string(c.driveOp),
                     Seed{}.record(req).record(ans));
    }
    fuzzseeds::put("drive_fuzz", "host-all", all);
  }
}

// A host that refuses the link: the 403 answer with its reason.
TEST_F(SessionCapture, RefusedStream) {
  testkit::HostDouble host;
  host.refuseStreams("This host only accepts viewers from its own company.");
  std::shared_ptr<RecordingStream> wire;
  ws::Dialer d;
  d.HandshakeTimeout = kPatience;
  d.NetDial = [&](std::string_view, std::string_view address) -> base::Result<net::StreamPtr> {
    auto c = net::dialTcp(address, std::chrono::steady_clock::now() + kPatience);
    if (!c) return std::unexpected(c.error());
    wire = std::make_shared<RecordingStream>(*c);
    return wire;
  };
  net::HttpResponse answer;
  auto conn = d.Dial(viewerapp::streamURL(host.ip(), host.port(), "viewer-00112233aabbccdd", false), nullptr, &answer);
  ASSERT_FALSE(conn);
  EXPECT_EQ(answer.statusCode, 403);
  ASSERT_TRUE(wire);
  const auto raw = wire->bytes();
  ASSERT_NE(base::asString(raw).find("own company"), std::string_view::npos);
  fuzzseeds::put("http_head_fuzz", "host-refusal", Seed{}.byte(5).raw(raw));
  // The whole answer as the direct dial reads it, cut into reads of 10 bytes.
  EXPECT_EQ(viewerapp::refusalText(base::asString(answer.body)), "This host only accepts viewers from its own company.");
  fuzzseeds::put("link_answers_fuzz", "host-refusal", Seed{}.byte(4 * 9).raw(raw));
  fuzzseeds::put("link_answers_fuzz", "refusal-text", Seed{}.byte(3).raw(base::asString(answer.body)));
  host.stop();
}

}  // namespace
