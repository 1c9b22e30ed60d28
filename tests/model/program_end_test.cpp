// A test program that ends while a session's background work still runs:
// here a write of the host's clipboard text, held up by the fake clipboard.
// The work holds the session, and the session its clipboard; when the work
// ends after main has returned, it drops the last reference to the session
// while the exit handlers run, and the session takes its clipboard down
// under them (the real one closed its X connection while the handlers
// unloaded the X libraries). The program's end must instead stop the work
// and wait for it, so that the session and its clipboard are gone before
// main returns.
//
// The check runs after main, as the exit handlers tear things down: a
// static made during the test stands for them. Made last, it is destroyed
// first; it lets the held write go (as the real handlers pulled the
// library from under the task) and waits a while for the clipboard to be
// released. A clipboard released from then on aborts the program, so the
// test program fails however its one test went.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "testkit/media/fake_clipboard.hpp"
#include "tests/base/temp_home.hpp"
#include "viewerapp/session/model.hpp"

using namespace std::chrono_literals;
using testkit::media::FakeClipboard;

namespace {

std::atomic<bool> exitHandlersRun{false};
std::mutex boardMu;
std::weak_ptr<FakeClipboard> board;  // under boardMu

struct ExitHandlers {
  ~ExitHandlers() {
    exitHandlersRun = true;
    std::shared_ptr<FakeClipboard> b;
    {
      std::lock_guard lk(boardMu);
      b = board.lock();
    }
    if (!b) return;  // released before main returned, as it must be
    b->holdWrites(false);
    b.reset();
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lk(boardMu);
        if (board.expired()) return;
      }
      std::this_thread::sleep_for(5ms);
    }
  }
};

std::shared_ptr<FakeClipboard> watchedBoard() {
  std::shared_ptr<FakeClipboard> b(new FakeClipboard, [](FakeClipboard* p) {
    if (exitHandlersRun) {
      std::fprintf(stderr, "the session's clipboard was released by its background work after main returned, "
                           "while the exit handlers ran\n");
      std::abort();
    }
    delete p;
  });
  std::lock_guard lk(boardMu);
  board = b;
  return b;
}

}  // namespace

TEST(ProgramEnd, ASessionsBackgroundWorkEndsBeforeTheProgram) {
  static ExitHandlers handlers;
  testhome::TempHome home;
  auto clip = watchedBoard();
  clip->holdWrites(true);
  viewerapp::appOptions o;
  o.clipboard = clip;
  o.listLocalFolder = false;
  viewerapp::AppPtr app = viewerapp::newApp("127.0.0.1", 9150, "viewer-00112233aabbccdd", true, std::move(o));
  // The host's clipboard text reaches the session: the write starts and is
  // held up by the clipboard.
  app->queueHostClipboard({.picture = false, .text = "from the host", .message = {}});
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (clip->writesWaiting() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(clip->writesWaiting(), 1);
  // The test lets go of the session and its clipboard: only the work holds
  // them now, and the program ends.
  clip.reset();
  app.reset();
}
