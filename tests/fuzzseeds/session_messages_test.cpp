// What a host sends that the doubles here do not (its role and access, the
// handover between viewers, a refusal before acceptance, a sound device
// that goes away, several monitors, a high-profile stream with scaling
// lists), mixed with what the user does meanwhile, as records of the
// session targets. Each message goes through the real encoder and comes
// back through the decoder, and each stream through the parameter-set
// reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "openh264/frame_msg.hpp"
#include "openh264/sps.hpp"
#include "testkit/media/jpeg_encode.hpp"
#include "testkit/media/pictures.hpp"
#include "tests/fuzzseeds/seeds.hpp"
#include "wire/msg.hpp"

namespace {

using fuzzseeds::Seed;

// The record kinds of the session targets, by target.
constexpr std::uint8_t kCtrl = 0, kAction = 1;                              // session_fuzz
constexpr std::uint8_t kFileMsg = 0, kFileData = 1, kFileCtrl = 2, kCancel = 3;  // session_files_fuzz
constexpr std::uint8_t kFrame = 0, kDraw = 1, kShown = 2, kScreenCtrl = 3;      // session_screen_fuzz
constexpr std::uint8_t kSound = 0, kSoundCtrl = 1, kDevice = 2, kToggle = 3;    // session_sound_fuzz
// session_fuzz's user actions.
constexpr std::uint8_t kRequestControl = 0, kAnswerRequest = 1, kViewerLine = 2, kToggleSound = 3,
                       kCancelDownload = 7;

wire::Msg msg(std::string kind) {
  wire::Msg m;
  m.Kind = std::move(kind);
  return m;
}

// A control (or file) message as its record, after a round trip.
Seed& add(Seed& s, std::uint8_t kind, const wire::Msg& m) {
  auto text = wire::encode(m);
  EXPECT_TRUE(text);
  if (!text) return s;
  auto back = wire::decode(*text);
  EXPECT_TRUE(back && *back == m) << *text;
  return s.record(kind, base::asBytes(*text));
}

// A session_fuzz user action, or any record made of a kind and a few bytes.
Seed& action(Seed& s, std::uint8_t what, std::string_view arg = {}) {
  base::Bytes b{what};
  b.insert(b.end(), arg.begin(), arg.end());
  return s.record(kAction, b);
}
Seed& bare(Seed& s, std::uint8_t kind, std::string_view arg = {}) { return s.record(kind, base::asBytes(arg)); }

// Bits of an H.264 parameter set, most significant first, with Exp-Golomb
// codes.
class Bits {
 public:
  Bits& u(int n, std::uint32_t v) {
    for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
    return *this;
  }
  Bits& ue(std::uint32_t v) {
    const std::uint64_t x = std::uint64_t(v) + 1;
    int len = 0;
    while ((x >> len) > 1) len++;
    u(len, 0);
    for (int i = len; i >= 0; --i) bit((x >> i) & 1);
    return *this;
  }
  Bits& se(std::int32_t v) { return ue(v > 0 ? std::uint32_t(2 * v - 1) : std::uint32_t(-2 * v)); }
  // The trailing bits, and emulation prevention on the way out.
  base::Bytes nal(std::uint8_t header) {
    bit(1);
    while (n_ % 8) bit(0);
    base::Bytes out{0, 0, 0, 1, header};
    int zeros = 0;
    for (std::uint8_t b : bytes_) {
      if (zeros >= 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  void bit(int b) {
    if (n_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= std::uint8_t(0x80 >> (n_ % 8));
    n_++;
  }
  base::Bytes bytes_;
  int n_ = 0;
};

// A High-profile sequence parameter set of widthMbs x heightMbs
// macroblocks with the first scaling list sent (and one "use the default").
base::Bytes highProfileSps(std::uint32_t widthMbs, std::uint32_t heightMbs) {
  Bits b;
  b.u(8, 100).u(8, 0).u(8, 31).ue(0);  // profile, constraints, level, id
  b.ue(1).ue(0).ue(0).u(1, 0);         // 4:2:0, 8-bit, no transform bypass
  b.u(1, 1);                           // scaling matrices present
  b.u(1, 1);                           // list 0: sixteen deltas
  for (int i = 0; i < 16; i++) b.se(i == 0 ? 8 : (i % 3) - 1);
  b.u(1, 1).se(-8);  // list 1: the default, signalled by a zero next scale
  for (int i = 2; i < 8; i++) b.u(1, 0);
  b.ue(0).ue(0).ue(0);             // frame number bits, POC type 0, POC bits
  b.ue(1).u(1, 0);                 // reference frames, no gaps
  b.ue(widthMbs - 1).ue(heightMbs - 1).u(1, 1);  // size, frames only
  b.u(1, 1).u(1, 0).u(1, 0);       // direct 8x8, no cropping, no VUI
  return b.nal(0x67);
}

TEST(SessionMessages, RoleAccessAndHandover) {
  Seed s;
  auto role = msg("role");
  role.Control = true;
  role.Caps = {"files", "delete", "clipboard"};
  role.Folder = "C:\\Users\\desk\\Shared";
  role.Access = "full control";
  role.Until = "17:30";
  role.Summary = "Support session for the front desk";
  add(s, kCtrl, role);
  auto viewers = msg("viewer-list");
  viewers.Viewers = {wire::Viewer{1, "anna", true, 1765432100, true}, wire::Viewer{2, "ben", false, 1765432160, false}};
  add(s, kCtrl, viewers);
  auto ask = msg("control-request");
  ask.From = 2;
  ask.Name = "ben";
  ask.Text = "may I take over for the printer?";
  add(s, kCtrl, ask);
  action(s, kAnswerRequest, "\x01");  // hand over and stay
  auto granted = msg("control-granted");
  granted.Name = "ben";
  add(s, kCtrl, granted);
  auto line = msg("viewer-message");
  line.Name = "ben";
  line.Text = "thanks, done in five minutes";
  add(s, kCtrl, line);
  action(s, kViewerLine, "take your time");
  action(s, kRequestControl, "I need it back for the invoice");
  auto viewOnly = role;
  viewOnly.Control = false;
  viewOnly.NoFiles = true;
  viewOnly.Caps = {};
  viewOnly.Text = "the person at this computer allowed viewing only";
  add(s, kCtrl, viewOnly);
  fuzzseeds::put("session_fuzz", "role-and-handover", s);

  // The host's word on the running download and the sound, with the user
  // switching sound and cancelling the download in between.
  Seed t;
  auto refused = msg("fs-error");
  refused.Name = "notes.txt";
  refused.Reason = "not-accepted";
  add(t, kCtrl, refused);
  auto noSound = msg("audio-error");
  noSound.Text = "no capture device";
  add(t, kCtrl, noSound);
  action(t, kToggleSound);
  auto start = msg("audio-start");
  start.Value = 16000;
  add(t, kCtrl, start);
  auto update = msg("update-status");
  update.Text = "downloading 3.0.39";
  add(t, kCtrl, update);
  action(t, kCancelDownload);
  auto gone = msg("fs-error");
  gone.Name = "notes.txt";
  gone.Error = "the file was removed on the remote machine";
  add(t, kCtrl, gone);
  add(t, kCtrl, msg("bye"));
  fuzzseeds::put("session_fuzz", "download-sound-and-bye", t);
}

TEST(SessionMessages, DownloadRefusedAndCancelled) {
  Seed s;
  auto early = msg("fs-error");
  early.Name = "notes.txt";
  early.Reason = "not-accepted";
  early.Error = "the session is not accepted yet";
  add(s, kFileCtrl, early);
  auto begin = msg("download-begin");
  begin.Name = "notes.txt";
  begin.Size = 20;
  begin.Mtime = 1765432100;
  add(s, kFileMsg, begin);
  s.record(kFileData, base::asBytes("hello from the host\n"));
  auto full = msg("fs-error");
  full.Name = "notes.txt";
  full.Error = "disk full on the remote machine";
  add(s, kFileCtrl, full);
  bare(s, kCancel);
  add(s, kFileMsg, msg("download-cancel"));
  auto result = msg("file-result");
  result.Name = "up.txt";
  result.Path = "/";
  result.Error = "access denied";
  result.Reason = "read-only";
  add(s, kFileCtrl, result);
  fuzzseeds::put("session_files_fuzz", "download-refused-cancelled", s);

  // A host that continues at another byte than the one asked for.
  Seed moved;
  begin.Offset = 7;
  add(moved, kFileMsg, begin);
  moved.record(kFileData, base::asBytes("tail"));
  auto endMsg = msg("download-end");
  endMsg.Size = 4;
  add(moved, kFileMsg, endMsg);
  fuzzseeds::put("session_files_fuzz", "download-moved-offset", moved);
}

TEST(SessionMessages, SoundDeviceGoesAway) {
  Seed s;
  auto start = msg("audio-start");
  start.Value = 48000;
  add(s, kSoundCtrl, start);
  const base::Bytes pcm(1920, 0x11);
  for (int i = 0; i < 4; i++) s.record(kSound, pcm);
  bare(s, kDevice, "\x01");  // gone
  s.record(kSound, pcm);
  auto error = msg("audio-error");
  error.Text = "no capture device on the host";
  add(s, kSoundCtrl, error);
  bare(s, kDevice, "\x06");  // back, playing slowly
  bare(s, kToggle);
  bare(s, kToggle);
  add(s, kSoundCtrl, start);
  for (int i = 0; i < 3; i++) s.record(kSound, pcm);
  fuzzseeds::put("session_sound_fuzz", "device-gone", s);
}

TEST(SessionMessages, MonitorsPictureAndDrawing) {
  Seed s;
  auto monitors = msg("monitors");
  monitors.Count = 2;
  monitors.Index = 1;
  add(s, kScreenCtrl, monitors);
  auto picture = msg("picture");
  picture.Value = 80;
  picture.Colors = 1;
  add(s, kScreenCtrl, picture);
  auto cursor = msg("cursor");
  cursor.Cursor = "ibeam";
  add(s, kScreenCtrl, cursor);
  bare(s, kShown, "\x01");
  s.record(kFrame, openh264::encodeResizeFrame(96, 64));
  auto jpeg = testkit::media::encodeJPEG(testkit::media::movingSquare(32, 16, 3, {0, 80, 0}, {250, 250, 250}, 8), 75);
  ASSERT_TRUE(jpeg);
  s.record(kFrame, openh264::encodeTileFrame(8, 8, *jpeg));
  bare(s, kDraw);
  s.record(kFrame, openh264::encodeTileFrame(90, 60, *jpeg));  // clipped at the edge
  bare(s, kDraw);
  fuzzseeds::put("session_screen_fuzz", "monitors-and-drawing", s);
}

TEST(SessionMessages, HighProfileStreamWithScalingLists) {
  struct Case {
    const char* name;
    std::uint32_t w, h;  // macroblocks
    bool fits;
  };
  for (const Case& c : {Case{"high-profile-sps", 4, 3, true}, Case{"high-profile-sps-too-large", 1100, 1100, false}}) {
    const auto sps = highProfileSps(c.w, c.h);
    auto size = openh264::parseSpsSize(base::ByteView(sps).subspan(4));
    ASSERT_TRUE(size) << c.name << ": " << size.error().message();
    EXPECT_EQ(size->width, int(c.w * 16));
    EXPECT_EQ(size->height, int(c.h * 16));
    EXPECT_EQ(bool(openh264::checkAnnouncedSize(sps)), c.fits) << c.name;
    Seed s;
    s.record(kFrame, openh264::encodeVideoConfigFrame(std::uint16_t(c.w * 16), std::uint16_t(c.h * 16), sps));
    s.record(kFrame, openh264::encodeVideoFrame(true, sps));
    bare(s, kDraw);
    fuzzseeds::put("session_screen_fuzz", c.name, s);
  }
}

}  // namespace
