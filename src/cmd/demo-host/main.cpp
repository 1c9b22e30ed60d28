// vyr-demo-host: a host on loopback for trying the viewer on one machine.
// It accepts direct links on 127.0.0.1 (or another loopback address) with
// the built-in end-to-end key, and serves each session with a moving test
// picture encoded in H.264, a sound stream, a clipboard greeting, the files
// of a folder of its own and tunnels to loopback ports, and prints a line
// for each control message a viewer sends. On the same port it answers the
// Local Host API of a host component, so the viewer's Home shows this
// computer's host pages with live values, and its sessions do what those
// pages set (the PIN, the sharing switch, the host chat). Unless -lan is given, it never
// listens on or connects to anything but loopback.
//
// With -lan it also answers the LAN discovery of viewers on UDP port 9152,
// and -ip may then name an address of a network interface: for a network
// namespace of its own joined to the viewer's by a veth pair, never for a
// real network.
//
// With -second-viewer it also plays a second viewer beside each real one,
// which asks for control every -ask-every seconds while it does not hold
// it, so control handover can be tried on one machine. With -pin it is set
// up for unattended access and asks each viewer for that PIN (until the
// Home's Settings set another or turn it off); with -key it
// uses that end-to-end key instead of the built-in one; with -echo-port it
// also runs a TCP echo service on its loopback address, which a viewer's
// private route can reach. With -no-picture it sends no picture at all (a
// host whose screen never arrives). With -hostile-picture it sends a
// hostile screen instead: a size of 16384x16384 and, once a second, a flat
// JPEG tile of that size (one MiB) and a red mark of 512x512 in the middle
// (without the mark with -hostile-no-mark). With -one-tile-picture it sends
// its whole screen (of -size) as one JPEG tile of four flat quarters, again
// every 5 seconds; with -refused-tile as well, from the tenth second on once
// a second also a tile the viewer must refuse. With -more-viewers N the second
// viewer's list also names N watching viewers (a host with a big audience).
// With -input-log it writes every input message of the viewers to that file
// in full, key codes and typed text too, one line each: what a host would
// type and click; a viewer's goodbye ("bye") goes there too, in its place
// among them. With -unlistable PATH it refuses to list that folder
// ("permission denied"), as a folder the host's user may not read; with
// -upload-stall BYTES the link stalls once that many bytes of an upload
// arrived (the host stops reading it), as a slow link does at its worst.
// SIGUSR1 drops the link of every session at once, as a network that goes
// away; the viewer then reconnects. SIGUSR2 lets a stalled link go on, as
// a slow link whose queue drains at last.
//
//   vyr-demo-host [-port 9150] [-ip 127.0.0.1] [-folder DIR] [-size 1280x720]
//                 [-second-viewer NAME] [-ask-every SECONDS] [-more-viewers N]
//                 [-pin PIN] [-key KEY] [-echo-port N] [-no-picture] [-hostile-picture [-hostile-no-mark]]
//                 [-one-tile-picture [-refused-tile]]
//                 [-input-log FILE] [-unlistable PATH]... [-upload-stall BYTES] [-lan]
#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/ending.hpp"
#include "cmd/demo-host/demo_session.hpp"
#include "net/addr.hpp"
#include "testkit/host/files_host.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/lan/lan_peer.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct demoOpts {
  std::string ip = "127.0.0.1";
  int port = 9150;
  std::string folder;
  std::string dropFolder;
  int width = 1280, height = 720;
  std::optional<demohost::visitorOpts> visitor;
  int askEvery = 15;
  int moreViewers = 0;
  std::string pin, key;
  std::optional<int> echoPort;
  bool picture = true;
  bool hostilePicture = false;
  bool hostileMark = true;
  bool oneTilePicture = false;
  bool refusedTile = false;
  std::string inputLog;
  std::vector<std::string> unlistable;
  std::int64_t uploadStall = -1;
  bool lan = false;
};

[[noreturn]] void usage(const char* why) {
  if (why) std::fprintf(stderr, "vyr-demo-host: %s\n", why);
  std::fprintf(stderr,
               "Usage: vyr-demo-host [-port N] [-ip LOOPBACK-ADDRESS] [-folder DIR] [-size WIDTHxHEIGHT]\n"
               "                     [-second-viewer NAME] [-ask-every SECONDS] [-more-viewers N]\n"
               "                     [-drop-folder PATH]\n"
               "                     [-pin PIN] [-key KEY] [-echo-port N] [-no-picture] [-input-log FILE]\n"
               "                     [-hostile-picture [-hostile-no-mark]] [-one-tile-picture [-refused-tile]]\n"
               "                     [-unlistable PATH]... [-upload-stall BYTES] [-lan]\n"
               "  -port    TCP port on which sessions are taken (default 9150; 0: any free port)\n"
               "  -ip      loopback address to listen on (default 127.0.0.1; with -lan any address of this machine)\n"
               "  -folder  the folder the viewer sees as the host's files (default: a new one with samples)\n"
               "  -size    size of the test picture (default 1280x720; up to 3840x2160, 8192x4320 with\n"
               "           -one-tile-picture)\n"
               "  -second-viewer NAME  also list a second viewer that asks for control\n"
               "  -ask-every SECONDS   how often the second viewer asks (default 15)\n"
               "  -more-viewers N      the second viewer's list also names N watching viewers (up to 1000000)\n"
               "  -drop-folder PATH    the folder (as the viewer sees it, such as /docs) that lies under every\n"
               "                       point of the test picture, for files dropped onto it (default: none)\n"
               "  -pin PIN   ask each viewer for this unattended-access PIN (1 to 64 characters) until the\n"
               "             Home's Settings change it\n"
               "  -key KEY   the end-to-end key (default: the built-in one)\n"
               "  -echo-port N  also run a TCP echo service on this port (0: any free port)\n"
               "  -no-picture   send no picture (the session has everything else)\n"
               "  -hostile-picture  send a hostile picture instead: a size of 16384x16384, then once a second a\n"
               "                    flat JPEG tile of 16384x16384 and a red mark of 512x512 in the middle\n"
               "  -hostile-no-mark  the hostile picture without the red mark\n"
               "  -one-tile-picture  send the whole screen (of -size) as one JPEG tile of four flat quarters\n"
               "                    instead of the stream, again every 5 s\n"
               "  -refused-tile      with it, from the tenth second on once a second also a tile the viewer\n"
               "                    must refuse (16384x16384)\n"
               "  -input-log FILE  write every key, text, button, wheel and move a viewer sends to FILE,\n"
               "                   one line each, key codes and typed text included, and its goodbye\n"
               "  -unlistable PATH  refuse to list this folder (as the viewer sees it, such as /docs/private);\n"
               "                    may be given more than once\n"
               "  -upload-stall BYTES  stop reading a session once this many bytes of an upload arrived\n"
               "                    (a stalled link); SIGUSR1 drops every session's link, SIGUSR2 lets the\n"
               "                    stalled reading go on\n"
               "  -lan     also answer LAN discovery on UDP port 9152 (in a network namespace of its own only)\n");
  std::exit(why ? 2 : 0);
}

demoOpts parse(int argc, char** argv) {
  demoOpts o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with("--")) a.erase(0, 1);
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(fmt::format("{} needs a value", a).c_str());
      return argv[++i];
    };
    if (a == "-h" || a == "-help") usage(nullptr);
    else if (a == "-port") {
      std::string v = value();
      char* end = nullptr;
      long p = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || p < 0 || p > 65535) usage("the port must be a number from 0 to 65535");
      o.port = static_cast<int>(p);
    } else if (a == "-ip") {
      o.ip = value();
      if (!net::IP::parse(o.ip)) usage("-ip takes an IP address");
    } else if (a == "-lan") {
      o.lan = true;
    } else if (a == "-folder") {
      o.folder = value();
    } else if (a == "-drop-folder") {
      o.dropFolder = value();
      if (o.dropFolder.empty() || o.dropFolder.size() > 4096 || o.dropFolder.front() != '/')
        usage("-drop-folder takes a folder path beginning with /");
    } else if (a == "-size") {
      std::string v = value();
      // Up to 3840x2160 for the stream; the one-tile picture may be as large
      // as one 8K screen (checked once all arguments are read).
      if (std::sscanf(v.c_str(), "%dx%d", &o.width, &o.height) != 2 || o.width < 64 || o.height < 64 ||
          o.width > 8192 || o.height > 4320 || o.width % 2 || o.height % 2)
        usage("the size must be WIDTHxHEIGHT, even numbers from 64x64 to 3840x2160 (8192x4320 with -one-tile-picture)");
    } else if (a == "-second-viewer") {
      std::string v = value();
      if (v.empty() || v.size() > 64) usage("the second viewer's name must have 1 to 64 characters");
      o.visitor = demohost::visitorOpts{};
      o.visitor->name = v;
    } else if (a == "-ask-every") {
      std::string v = value();
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || n < 1 || n > 3600) usage("-ask-every takes a number of seconds from 1 to 3600");
      o.askEvery = static_cast<int>(n);
    } else if (a == "-more-viewers") {
      std::string v = value();
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || n < 0 || n > 1000000) usage("-more-viewers takes a number from 0 to 1000000");
      o.moreViewers = static_cast<int>(n);
    } else if (a == "-pin") {
      o.pin = value();
      if (o.pin.empty() || o.pin.size() > 64) usage("the PIN must have 1 to 64 characters");
    } else if (a == "-key") {
      o.key = value();
      if (o.key.empty() || o.key.size() > 256) usage("the key must have 1 to 256 characters");
    } else if (a == "-no-picture") {
      o.picture = false;
    } else if (a == "-hostile-picture") {
      o.hostilePicture = true;
    } else if (a == "-hostile-no-mark") {
      o.hostileMark = false;
    } else if (a == "-one-tile-picture") {
      o.oneTilePicture = true;
    } else if (a == "-refused-tile") {
      o.refusedTile = true;
    } else if (a == "-input-log") {
      o.inputLog = value();
      if (o.inputLog.empty()) usage("-input-log takes a file name");
    } else if (a == "-unlistable") {
      std::string v = value();
      if (v.empty() || v.size() > 4096 || v.front() != '/') usage("-unlistable takes a folder path beginning with /");
      o.unlistable.push_back(std::move(v));
    } else if (a == "-upload-stall") {
      std::string v = value();
      char* end = nullptr;
      long long n = std::strtoll(v.c_str(), &end, 10);
      if (v.empty() || *end || n < 0) usage("-upload-stall takes a number of bytes");
      o.uploadStall = n;
    } else if (a == "-echo-port") {
      std::string v = value();
      char* end = nullptr;
      long p = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || p < 0 || p > 65535) usage("the echo port must be a number from 0 to 65535");
      o.echoPort = static_cast<int>(p);
    } else {
      usage(fmt::format("unknown argument {}", a).c_str());
    }
  }
  if (o.moreViewers > 0 && !o.visitor) usage("-more-viewers needs -second-viewer");
  if (!o.hostileMark && !o.hostilePicture) usage("-hostile-no-mark needs -hostile-picture");
  if (o.refusedTile && !o.oneTilePicture) usage("-refused-tile needs -one-tile-picture");
  if (!o.oneTilePicture && (o.width > 3840 || o.height > 2160))
    usage("the size must be WIDTHxHEIGHT, even numbers from 64x64 to 3840x2160 (8192x4320 with -one-tile-picture)");
  if (o.oneTilePicture && o.hostilePicture) usage("-one-tile-picture and -hostile-picture exclude each other");
  if (o.visitor) {
    o.visitor->askEvery = std::chrono::seconds(o.askEvery);
    o.visitor->moreViewers = o.moreViewers;
  }
  if (!o.lan && !net::IP::parse(o.ip)->isLoopback())
    usage("the demo host listens on a loopback address only, unless -lan is given");
  return o;
}

// A folder with a few files for the viewer's file panes.
fs::path sampleFolder() {
  char tmpl[] = "/tmp/vyr-demo-files-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    std::perror("vyr-demo-host: mkdtemp");
    std::exit(1);
  }
  fs::path root(tmpl);
  fs::create_directories(root / "Documents");
  fs::create_directories(root / "Pictures");
  std::ofstream(root / "README.txt") << "These files live on the VYR demo host.\n"
                                        "Drag them to your side, or drop files here.\n";
  std::ofstream(root / "Documents" / "notes.txt") << "A note on the demo host.\n";
  // Names that differ only where they are easy to miss: each pair is two
  // files here, and comes down as two.
  const fs::path looks = root / "Look-alike names";
  fs::create_directories(looks);
  for (const char* name : {"trail.txt ", "trail.txt", " lead.txt", "lead.txt", "a\\b.txt", "b.txt"})
    std::ofstream(looks / name) << "This is the file named \"" << name << "\" on the demo host.\n";
  {
    std::ofstream big(root / "Documents" / "one-megabyte.bin", std::ios::binary);
    std::string block(4096, '\0');
    for (int i = 0; i < 256; ++i) {
      for (std::size_t j = 0; j < block.size(); ++j) block[j] = static_cast<char>((i * 31 + j) & 0xff);
      big.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  demoOpts o = parse(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGUSR1);
  sigaddset(&stopSignals, SIGUSR2);
  // Every thread started from here on leaves these signals to sigwait.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  fs::path folder = o.folder.empty() ? sampleFolder() : fs::path(o.folder);
  if (!fs::is_directory(folder)) usage("the folder does not exist");

  testkit::HostOptions ho;
  ho.ip = o.ip;
  ho.port = static_cast<std::uint16_t>(o.port);
  ho.id = "1234567890";
  wire::Msg info;
  info.Kind = "hostinfo";
  info.Name = "VYR demo host";
  info.Version = "3.0.38";
  info.Platform = "linux";
  ho.script.hostinfo = info;
  ho.script.key = o.key;

  std::unique_ptr<testkit::HostDouble> host;
  try {
    host = std::make_unique<testkit::HostDouble>(ho);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vyr-demo-host: cannot listen on %s:%d: %s\n", o.ip.c_str(), o.port, e.what());
    return 1;
  }
  // The Home of a viewer on this computer reads and changes the "host
  // component" through this; the double keeps the state its writes change.
  auto localApi = std::make_shared<testkit::hostapi::LocalApi>();
  localApi->setStatus("id", ho.id);
  localApi->setStatus("name", info.Name);
  localApi->setStatus("version", info.Version);
  // One device that was let in before, so the Keys page of the viewer's
  // Home has a key and a ledger row to show; number keys are made there.
  {
    using J = testkit::hostapi::Json;
    J caps = J::array();
    const char* keys[][2] = {{"screen", "See the screen"},          {"input", "Use the mouse and keyboard"},
                             {"files", "Open and copy files"},      {"delete", "Change and delete files"},
                             {"clipboard", "Share the clipboard"}, {"tunnel", "Reach the local network"}};
    for (auto& k : keys) caps.push_back(J{{"key", k[0]}, {"label", k[1]}, {"on", std::string_view(k[0]) == "screen"}});
    localApi->setDoc("permissions", J::array({J{{"id", "dev-1"},
                                                {"name", "Support laptop"},
                                                {"level", "Watch"},
                                                {"summary", "Watch access"},
                                                {"sentence", "Can see the screen."},
                                                {"caps", caps},
                                                {"created", std::int64_t(std::time(nullptr)) - 86400},
                                                {"expiry", "never expires"},
                                                {"lastUsed", "yesterday"}}}));
    localApi->setDoc("access-log", J{{"rows", J::array({J{{"kind", "grant"},
                                                          {"at", std::int64_t(std::time(nullptr)) - 86400},
                                                          {"grant", "dev-1"},
                                                          {"viewer", {{"name", "Support laptop"}, {"ip", "127.0.0.1"}}},
                                                          {"host", {{"name", info.Name}, {"user", "demo"}}},
                                                          {"path", "lan"},
                                                          {"how", "card"},
                                                          {"caps", {"screen"}}}})},
                                     {"days", 365},
                                     {"path", "access.log"}});
  }
  host->serveLocalApi(localApi);
  auto files = std::make_shared<testkit::FileHost>(folder);
  // A Linux host: a backslash is part of a name.
  files->setSlashOnly(true);
  {
    testkit::FileFaults f = files->faults();
    f.dropTarget = o.dropFolder;
    for (const auto& p : o.unlistable) f.listErrors[p] = "permission denied";
    f.stallUploadAfter = o.uploadStall;
    f.said = [](const std::string& line) {
      std::printf("vyr-demo-host: %s\n", line.c_str());
      std::fflush(stdout);
    };
    files->setFaults(f);
  }
  std::unique_ptr<demohost::echoService> echo;
  if (o.echoPort) {
    try {
      echo = std::make_unique<demohost::echoService>(o.ip, static_cast<std::uint16_t>(*o.echoPort));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vyr-demo-host: cannot run the echo service on %s:%d: %s\n", o.ip.c_str(), *o.echoPort,
                   e.what());
      return 1;
    }
    std::printf("vyr-demo-host: echo service on %s:%u\n", o.ip.c_str(), unsigned(echo->port()));
  }
  std::function<void(const std::string&)> inputLog;
  if (!o.inputLog.empty()) {
    // Made new, readable by this user only: it holds what the viewer typed.
    const int fd = ::open(o.inputLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "w");
    if (!f) {
      std::fprintf(stderr, "vyr-demo-host: cannot write the input log %s: %s\n", o.inputLog.c_str(),
                   std::strerror(errno));
      return 1;
    }
    auto mu = std::make_shared<std::mutex>();
    std::shared_ptr<std::FILE> file(f, [](std::FILE* x) { std::fclose(x); });
    inputLog = [mu, file](const std::string& line) {
      std::lock_guard lk(*mu);
      std::fprintf(file.get(), "%s\n", line.c_str());
      std::fflush(file.get());
    };
  }
  demohost::serve(*host, files,
                  {.width = o.width,
                   .height = o.height,
                   .visitor = o.visitor,
                   .pin = o.pin,
                   .picture = o.picture,
                   .hostilePicture = o.hostilePicture,
                   .hostileMark = o.hostileMark,
                   .oneTilePicture = o.oneTilePicture,
                   .refusedTile = o.refusedTile,
                   .api = localApi,
                   .input = inputLog},
                  [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });

  // A host component on the LAN answers discovery with its ID, name,
  // session port and version.
  std::unique_ptr<testkit::LanPeer> lan;
  if (o.lan) {
    try {
      lan = std::make_unique<testkit::LanPeer>(net::Addr(net::IP::anyV4(), 9152));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vyr-demo-host: cannot answer LAN discovery: %s\n", e.what());
      return 1;
    }
    lan->setReplies({{testkit::LanPeer::reply(ho.id, info.Name, host->port(), info.Version), std::nullopt}});
    std::printf("vyr-demo-host: answering LAN discovery on UDP port 9152\n");
  }
  std::printf("vyr-demo-host: listening on %s:%u, files from %s\n", host->ip().c_str(), unsigned(host->port()),
              folder.string().c_str());
  std::fflush(stdout);

  int sig = 0;
  for (;;) {
    sigwait(&stopSignals, &sig);
    if (sig == SIGUSR2) {
      files->releaseStalls();
      std::printf("vyr-demo-host: the stalled reading goes on\n");
      std::fflush(stdout);
      continue;
    }
    if (sig != SIGUSR1) break;
    // The network goes away under every session: their links drop, and a
    // stalled reading lets go.
    const auto dropped = host->sessions();
    for (const auto& s : dropped) s->abort();
    files->releaseStalls();
    // Said once their read loops have ended: what a session had read of an
    // upload before its link went is written by then, so what the host
    // holds of it no longer changes.
    for (const auto& s : dropped) (void)s->waitEnded(std::chrono::seconds(10));
    std::printf("vyr-demo-host: every session's link dropped\n");
    std::fflush(stdout);
  }
  std::printf("vyr-demo-host: stopping\n");
  std::fflush(stdout);
  host->stop();
  files->stop();
  if (echo) echo.reset();
  lan.reset();
  // The sessions' tasks end with them; those that do not within a moment
  // are named, and the process ends without unwinding either way.
  base::endProcess(0, std::chrono::steady_clock::now() + std::chrono::seconds(2));
}
