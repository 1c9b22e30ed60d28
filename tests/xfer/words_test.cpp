// What a transfer row and a move put together from counts and names reads
// in the user's language, through a real loopback session to the host
// double: the counts, sums and the host's own words in it stay as they are.
#include <functional>

#include "base/scope.hpp"
#include "fixture.hpp"
#include "uitext/uitext.hpp"

namespace xfertest {
namespace {

using WordsTest = XferTest;

wire::DirEntry itemEntry(std::string name, bool dir = false) {
  wire::DirEntry e;
  e.Name = std::move(name);
  e.IsDir = dir;
  return e;
}

xferPtr newestRow(App& a) {
  std::lock_guard lk(a.mu);
  return a.files.xfers.empty() ? nullptr : a.files.xfers.back();
}

std::string paneNote(App& a, bool remote) {
  std::lock_guard lk(a.mu);
  return remote ? a.files.remoteNote : a.files.localNote;
}

// A transfer the host breaks fails with a reason in Swedish.
TEST_F(WordsTest, AFailedTransfersReasonIsInTheLanguage) {
  uitext::Set("sv");
  auto back = base::defer([] { uitext::Set("en"); });
  auto& fh = serveFiles();
  writePattern(hostDir() / "big.bin", 300000, 5);
  writePattern(localDir() / "up.bin", 64 << 20, 6);
  auto a = connectedApp();
  auto down = [&] { return a->enqueueDownloadTo("/", "big.bin", (localDir() / "big.bin").string(), 0, 0, ""); };
  struct Case {
    const char* what;
    std::function<void(testkit::FileFaults&)> fault;
    std::function<xferPtr()> start;
    std::string reason;  // the whole reason, or its start when `prefix`
    bool prefix = false;
  };
  const Case cases[] = {
      {"more bytes than announced", [](auto& f) { f.understateDownloadSize = 100000; }, down,
       "fjärrdatorn skickade mer än de 200000 byte den angav för den här filen \u2014 hämtningen stoppades"},
      {"a continuation at another byte", [](auto& f) { f.beginOffset = 8192; }, down,
       "fjärrdatorn erbjöd sig att fortsätta vid byte 8192, men här finns 0 byte \u2014 starta överföringen igen"},
      {"a wrong sum", [](auto& f) { f.wrongDownloadSums = 1; }, down,
       "kontrollsumman stämmer inte: filen kom fram skadad (sha256 ", true},
      {"an upload refused while it is sent",
       [](auto& f) {
         f.refuseUploadsAtBegin = 1;
         f.refuseUploadText = "disk full";
       },
       [&] {
         a->enqueueUploadToOW((localDir() / "up.bin").string(), "/", "up.bin", true, 0, "");
         return newestRow(*a);
       },
       "värden tog inte emot den här filen: disk full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::FileFaults f;
    c.fault(f);
    fh.setFaults(f);
    auto row = c.start();
    ASSERT_TRUE(waitState(*a, row, "error"));
    const std::string err = rowOf(*a, row).err;
    if (c.prefix)
      EXPECT_TRUE(err.starts_with(c.reason)) << err;
    else
      EXPECT_EQ(err, c.reason);
  }
}

// A move's notes on its way and at its end, in Danish.
TEST_F(WordsTest, AMovesNotesAreInTheLanguage) {
  uitext::Set("da");
  auto back = base::defer([] { uitext::Set("en"); });
  auto& fh = serveFiles();
  fs::create_directories(localDir() / "empty");
  for (const char* n : {"a.bin", "b.bin"}) writePattern(hostDir() / n, 1000, 1);
  auto a = connectedApp();
  // Nothing to transfer: the move ends when it starts.
  a->setCut(false, localDir().string(), {itemEntry("empty", true)});
  a->startMove(true, "/");
  EXPECT_EQ(paneNote(*a, true), "Flyttede 1 element.");
  // The first download waits for its start for ever: the move is on its way.
  testkit::FileFaults f;
  f.silentGet = true;
  fh.setFaults(f);
  a->setCut(true, "/", {itemEntry("a.bin"), itemEntry("b.bin")});
  a->startMove(false, localDir().string());
  EXPECT_EQ(paneNote(*a, false), "Flytter 2 element \u2014 hver original slettes, når dens kopi er verificeret.");
}

}  // namespace
}  // namespace xfertest
