#pragma once
// What the file benchmarks share: a session model connected to the host
// double, which serves a folder of its own through its file side, with a
// private home, a clipboard and a sound player that stay in the process.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "testkit/host/files_host.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/media/fake_clipboard.hpp"
#include "testkit/media/fake_player.hpp"
#include "tests/base/temp_home.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/state_work.hpp"

namespace benchrig {

// Polls p every millisecond until it holds or the limit passes.
template <class Pred>
bool waitFor(Pred p, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!p()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct FileRig {
  testhome::TempHome home;
  testkit::HostDouble host;
  std::unique_ptr<testkit::FileHost> files;
  std::shared_ptr<testkit::media::FakeClipboard> clip = std::make_shared<testkit::media::FakeClipboard>();
  testkit::media::FakeOpener opener;
  viewerapp::AppPtr app;

  std::filesystem::path hostDir() const { return home.root() / "host"; }
  std::filesystem::path localDir() const { return home.root() / "local"; }

  // Serves hostDir() (made if missing) and connects; `dial`, when given,
  // replaces how the session reaches the host (a link of another kind), and
  // `ready` what else must hold before the session counts as started.
  bool start(decltype(viewerapp::dialSeams::address) dial = nullptr,
             std::function<bool(viewerapp::App&)> ready = nullptr,
             std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::filesystem::create_directories(hostDir());
    std::filesystem::create_directories(localDir());
    files = std::make_unique<testkit::FileHost>(hostDir());
    files->serve(host);
    viewerapp::appOptions o;
    o.dial = viewerapp::defaultDialSeams(nullptr);
    o.dial->upgrade = [](viewerapp::AppPtr, std::string, viewerapp::clientPtr) {};
    if (dial) o.dial->address = std::move(dial);
    o.clipboard = clip;
    o.openPlayer = opener.opener();
    o.listLocalFolder = false;
    app = viewerapp::newApp(host.ip(), host.port(), "viewer-00112233aabbccdd", true, std::move(o));
    app->connect();
    return waitFor(
        [&] {
          std::lock_guard lk(app->mu);
          return app->cli && app->state == viewerapp::stConnected && (!ready || ready(*app));
        },
        limit);
  }
  ~FileRig() {
    if (app) app->disconnect();
    host.stop();
    if (files) files->stop();
    app.reset();
    (void)viewerapp::waitStateWorkIdle(std::chrono::seconds(30));
  }
};

}  // namespace benchrig
