// Files as the viewer's own writers leave them (the preferences with the
// key store and the address book, the device ID, the window geometry), and
// reliable-UDP packets as a real peer engine sends them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/file.hpp"
#include "devid/devid.hpp"
#include "rudp/engine.hpp"
#include "tests/base/temp_home.hpp"
#include "tests/fuzzseeds/seeds.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/prefs.hpp"
#include "wingeom/store.hpp"

namespace {

using fuzzseeds::Seed;

// A failed read comes back as an empty string, just like an empty file, so a caller that needs
// content has to check for empty itself.
std::string slurp(const std::filesystem::path& p) {
  auto r = base::readFile(p, 1 << 20);
  return r ? *r : std::string();
}

TEST(FilesCapture, PreferencesWithKeysAndBook) {
  testhome::TempHome home;
  // These two calls act on state of the process, which the temporary home does not cover. They run
  // again at the end so that the keys and preferences of this test do not reach the next one.
  viewerapp::testing::resetPrefsProcessState();
  viewerapp::testing::forgetE2EKeyStore();
  ASSERT_TRUE(viewerapp::setRailFolded(true));
  const auto small = slurp(viewerapp::prefsPath());
  ASSERT_FALSE(small.empty());
  EXPECT_TRUE(viewerapp::loadPrefs().RailFolded);
  fuzzseeds::put("stored_files_fuzz", "prefs-one-field", Seed{}.byte(0).raw(small));

  // The edits go into the same home after the small file was captured, so the two seeds show the
  // store first with one field set and then well filled.
  ASSERT_TRUE(viewerapp::savePrefsField([](viewerapp::prefs& p) {
    p.Host = "123 456 7890";
    p.Port = 9150;
    p.LocalPath = "/home/user/Documents";
    p.RemotePaths = {{"1234567890", "C:\\Users\\desk\\Desktop"}};
    p.Nicks = {{"1234567890", "front desk"}};
    p.LocalCols = {240, 90, 140};
    p.WinW = 1280;
    p.WinH = 800;
    p.UIScale = 1.25;
    p.MenuDocks = {{"screen", "bar"}};
    // One entry has its fields filled and the other leaves some empty, false or zero, so the seed
    // holds both shapes.
    p.Book = {{"1234567890", "front desk", "the one by the door", true, 1765000000, "LAN"},
              {"192.168.1.20:9150", "lab", "", false, 0, ""}};
  }));
  ASSERT_TRUE(viewerapp::saveE2EKeyForHost("1234567890", "ABCD-EFGH-JKMN-PQRS").written);
  ASSERT_TRUE(viewerapp::saveE2EKeyForHost("", "482913").written);
  ASSERT_TRUE(viewerapp::saveGrantToken("1234567890", "grant-token-0123456789"));
  // The file is read only after the three saves above, so that the seed includes the keys and the
  // token.
  const auto full = slurp(viewerapp::prefsPath());
  const auto back = viewerapp::loadPrefs();
  EXPECT_EQ(back.Book.size(), 2u);
  EXPECT_EQ(viewerapp::lookupE2EKey(back.E2EKeys, "1234567890"), "ABCD-EFGH-JKMN-PQRS");
  // The keys are not in the file in clear.
  EXPECT_EQ(full.find("ABCD-EFGH-JKMN-PQRS"), std::string::npos);
  fuzzseeds::put("stored_files_fuzz", "prefs-keys-book", Seed{}.byte(2).raw(full));
  viewerapp::testing::resetPrefsProcessState();
  viewerapp::testing::forgetE2EKeyStore();
}

TEST(FilesCapture, DeviceID) {
  testhome::TempHome home;
  devid::Options o;
  o.path = home.root() / "devid" / devid::kFileName;
  // The folder is made first because the ID file is to be created inside it by the first load.
  std::filesystem::create_directories(o.path.parent_path());
  const auto id = devid::loadDeviceID(o);
  ASSERT_TRUE(devid::usableID(id));
  const auto file = slurp(o.path);
  ASSERT_FALSE(file.empty());
  // The first load found no file and left one behind; the second has to return the same ID instead
  // of making another.
  EXPECT_EQ(devid::loadDeviceID(o), id);
  fuzzseeds::put("stored_files_fuzz", "devid", Seed{}.byte(1).raw(file));
}

TEST(FilesCapture, WindowGeometry) {
  testhome::TempHome home;
  wingeom::Store store(wingeom::Store::Options{.configDir = [&] { return std::optional(home.config()); }});
  store.Put("main", {1280, 800, 40, 30, 1296, 839, std::string(wingeom::kWindowed)});
  // This entry has a negative number and the next one four zeros, so the seed is not made of plain
  // positive values alone.
  store.Put("window-1", {1024, 700, -1600, 100, 1040, 739, std::string(wingeom::kMaximized)});
  store.Put("chat", {480, 600, 0, 0, 0, 0, std::string(wingeom::kWindowed)});
  // The test reads the file directly, not through the store, so everything put so far has to be
  // written out first.
  store.Flush();
  const auto file = slurp(store.path());
  ASSERT_FALSE(file.empty());
  // A second store shares only the folder with the first, so what Get returns here must come from
  // the file.
  wingeom::Store again(wingeom::Store::Options{.configDir = [&] { return std::optional(home.config()); }});
  auto g = again.Get("main");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->W, 1280);
  fuzzseeds::put("geometry_file_fuzz", "three-windows", Seed{}.raw(file));
}

// Two engines joined in memory; what the far one sends is the near one's input.
class Wire : public rudp::Engine::Sink {
 public:
  void send(base::ByteView p) override { out.emplace_back(p.begin(), p.end()); }
  // The engine is told that nothing is waiting, however much got holds.
  std::int64_t readyBytes() override { return 0; }
  void ready(std::vector<base::Bytes>&& m) override {
    for (auto& x : m) got.push_back(std::move(x));
  }
  void acked(std::int64_t) override {}
  // Packets in out wait to be carried across and are cleared every round; got collects the
  // delivered messages for the whole exchange.
  std::vector<base::Bytes> out, got;
};

TEST(FilesCapture, ReliableUdpPackets) {
  using namespace std::chrono_literals;
  // The second start is 16 below the point where a 32-bit number wraps to 0.
  for (std::uint32_t first : {0u, 0xfffffff0u}) {
    Wire nearW, farW;
    rudp::Engine nearE(nearW, first), farE(farW, first);
    // Time is made up and moves only by the 20 ms step below, so the exchange needs no real
    // waiting.
    base::TimePoint now{};
    nearE.start(now);
    farE.start(now);
    // The seed: the first sequence number, then the far engine's packets
    // (op 0), the near engine's own sends (op 1) and ticks (op 2), in the
    // order they happened.
    Seed s;
    // Big-endian: 0xfffffff0 goes in as ff, ff, ff, f0.
    for (int k = 3; k >= 0; k--) s.byte(std::uint8_t(first >> (8 * k)));
    auto packet = [&](const base::Bytes& p) {
      // The length has one byte in the seed, so a longer packet is not recorded, though the near
      // engine still receives it.
      if (p.size() > 255) return;
      s.byte(0).byte(std::uint8_t(p.size())).raw(p);
    };
    for (int round = 0; round < 6; round++) {
      // Messages grow by 20 dots a round, from 9 bytes in round 0 to 109 in round 5.
      const std::string m = "message " + std::to_string(round) + std::string(std::size_t(round) * 20, '.');
      if (farE.takesMessages()) farE.queueMessage(base::asBytes(m), now);
      if (round % 2 && nearE.takesMessages()) {
        const std::string back = "answer " + std::to_string(round);
        nearE.queueMessage(base::asBytes(back), now);
        s.byte(1).byte(std::uint8_t(back.size())).raw(back);
      }
      now += 20ms;
      (void)farE.tick(now, 30s, 5s);
      (void)nearE.tick(now, 30s, 5s);
      s.byte(2).byte(2).byte(0).byte(0);  // a tick of 20 ms: its length counts tens of ms and is skipped
      for (auto& p : farW.out) {
        packet(p);
        (void)nearE.handlePacket(p, now);
      }
      // Clear before the far engine reads the near one's packets: whatever it sends in reply lands
      // in this list and must stay there for the next round.
      farW.out.clear();
      for (auto& p : nearW.out) (void)farE.handlePacket(p, now);
      nearW.out.clear();
    }
    // At least one message must have come through whole, which shows that the recorded packets
    // carry real traffic.
    EXPECT_GE(nearW.got.size(), 1u);
    fuzzseeds::put("rudp_engine_fuzz", "engine-exchange-" + std::to_string(first ? 1 : 0), s);
  }
}

}  // namespace
