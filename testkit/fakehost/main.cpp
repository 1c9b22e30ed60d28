// vyr-fake-host: a stand-in for the host component's program file, for the
// tests and the demo. It records how it was started (arguments,
// environment, process, session and the descriptors it holds) as JSON in
// the file named by VYR_FAKE_HOST_RECORD, then either ends at once with the
// status in VYR_FAKE_HOST_EXIT or serves the Local Host API double on
// 127.0.0.1 at VYR_FAKE_HOST_PORT (or -port N; default 9150) until SIGTERM
// or SIGINT. It never listens on anything but loopback. With
// VYR_FAKE_HOST_LOG set it keeps that file up to date with every request it
// answered, one "METHOD path body" line each, so a test outside the process
// sees what the viewer wrote. With VYR_FAKE_HOST_LATE="METHOD /path MS" the
// first request to that route is taken and answered only MS milliseconds
// after it came (a Host that is slow with one write).
//
//   vyr-fake-host [-background] [-port N]
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "testkit/hostapi/local_api.hpp"

extern char** environ;

namespace fs = std::filesystem;
using testkit::hostapi::Json;

namespace {

// What this process holds: its open descriptors by number and target.
Json openDescriptors() {
  Json out = Json::array();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code rc;
    auto target = fs::read_symlink(e.path(), rc);
    out.push_back(Json{{"fd", std::stoi(e.path().filename().string())}, {"target", rc ? "" : target.string()}});
  }
  return out;
}

void record(int argc, char** argv) {
  const char* path = std::getenv("VYR_FAKE_HOST_RECORD");
  if (!path || !*path) return;
  Json args = Json::array(), env = Json::array();
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  for (char** e = environ; e && *e; ++e) env.push_back(*e);
  Json r{{"argv", args},
         {"env", env},
         {"pid", ::getpid()},
         {"ppid", ::getppid()},
         {"sid", ::getsid(0)},
         {"pgid", ::getpgid(0)},
         {"fds", openDescriptors()}};
  // Whole or not at all: a reader never sees half a record.
  const std::string tmp = std::string(path) + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream f(tmp);
    f << r.dump(2);
  }
  std::rename(tmp.c_str(), path);
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  record(argc, argv);
  if (const char* code = std::getenv("VYR_FAKE_HOST_EXIT"); code && *code) return std::atoi(code);

  int port = 9150;
  if (const char* p = std::getenv("VYR_FAKE_HOST_PORT"); p && *p) port = std::atoi(p);
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "-port") port = std::atoi(argv[i + 1]);
  if (port < 1 || port > 65535) {
    std::fprintf(stderr, "vyr-fake-host: the port must be 1 to 65535\n");
    return 2;
  }

  auto api = std::make_shared<testkit::hostapi::LocalApi>();
  api->setStatus("name", "VYR fake host");
  if (const char* id = std::getenv("VYR_FAKE_HOST_ID"); id && *id) api->setStatus("id", id);
  if (const char* late = std::getenv("VYR_FAKE_HOST_LATE"); late && *late) {
    char method[16] = {}, path[256] = {};
    long ms = 0;
    if (std::sscanf(late, "%15s %255s %ld", method, path, &ms) != 3 || ms < 0 || ms > 600000) {
      std::fprintf(stderr, "vyr-fake-host: VYR_FAKE_HOST_LATE is \"METHOD /path MILLISECONDS\"\n");
      return 2;
    }
    testkit::hostapi::Script s;
    s.delayOnly = true;
    s.takenLate = true;
    s.delay = std::chrono::milliseconds(ms);
    s.times = 1;
    api->script(method, path, s);
  }
  std::unique_ptr<testkit::hostapi::LocalApiServer> srv;
  try {
    srv = std::make_unique<testkit::hostapi::LocalApiServer>(api, static_cast<std::uint16_t>(port));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vyr-fake-host: cannot listen on 127.0.0.1:%d: %s\n", port, e.what());
    return 3;
  }
  std::atomic<bool> done{false};
  std::thread logger;
  if (const char* log = std::getenv("VYR_FAKE_HOST_LOG"); log && *log)
    logger = std::thread([api, path = std::string(log), &done] {
      std::size_t written = SIZE_MAX;
      while (!done.load()) {
        auto reqs = api->requests();
        if (reqs.size() != written) {
          written = reqs.size();
          const std::string tmp = path + ".tmp";
          {
            std::ofstream f(tmp);
            for (const auto& q : reqs) f << q.method << ' ' << q.path << ' ' << q.body << '\n';
          }
          std::rename(tmp.c_str(), path.c_str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  int sig = 0;
  sigwait(&stopSignals, &sig);
  done = true;
  if (logger.joinable()) logger.join();
  srv->stop();
  return 0;
}
