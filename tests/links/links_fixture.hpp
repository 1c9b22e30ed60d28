#pragma once
// What the session-link tests share: a recorder of everything a client's
// callbacks receive, a client dialled to a host double with its read loop
// running, and small waiting helpers (generous limits, no sleeps).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/bytes.hpp"
#include "base/signal.hpp"
#include "testkit/host/host_double.hpp"
#include "viewerapp/links/conn.hpp"
#include "viewerapp/links/direct.hpp"
#include "viewerapp/session/e2e_viewer.hpp"

namespace links_test {

using namespace std::chrono_literals;
using base::Bytes;

inline constexpr auto kPatience = 20s;  // far beyond any expected wait

inline Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes pattern(std::size_t n, std::uint32_t seed = 1) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 7;
  for (auto& c : b) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<std::uint8_t>(x >> 24);
  }
  return b;
}

// Everything the six callbacks of a client see.
class Recorder {
 public:
  void attach(viewerapp::client& c) {
    // The link hands every control text on unread; what does not decode
    // is the session's to refuse, and is not recorded.
    c.onCtrl = [this](wire::MsgText& json) {
      if (auto m = wire::decode(json.view())) put([&] { ctrl_.push_back(*m); });
    };
    c.onFile = [this](bool meta, base::ByteView d) { put([&] { files_.emplace_back(meta, Bytes(d.begin(), d.end())); }); };
    c.onFrame = [this](base::ByteView d) { put([&] { frames_.emplace_back(d.begin(), d.end()); }); };
    c.onAudio = [this](base::ByteView d) { put([&] { audio_.emplace_back(d.begin(), d.end()); }); };
    c.onTunnel = [this](base::ByteView d) { put([&] { tunnel_.emplace_back(d.begin(), d.end()); }); };
    c.onClose = [this](const base::Error& e) {
      put([&] {
        closes_++;
        closed_ = e;
      });
    };
  }

  template <class Pred>
  bool waitUntil(Pred pred, std::chrono::milliseconds wait = kPatience) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, wait, [&] { return pred(*this); });
  }
  bool waitClosed() {
    return waitUntil([](const Recorder& r) { return r.closed_.has_value(); });
  }

  // Read under the lock (copies).
  std::vector<wire::Msg> ctrl() const { return get(ctrl_); }
  std::vector<std::pair<bool, Bytes>> files() const { return get(files_); }
  std::vector<Bytes> frames() const { return get(frames_); }
  std::vector<Bytes> audio() const { return get(audio_); }
  std::vector<Bytes> tunnel() const { return get(tunnel_); }
  std::optional<base::Error> closed() const { return get(closed_); }
  int closes() const { return get(closes_); }

  // For predicates (called with the lock held).
  std::size_t nCtrl() const { return ctrl_.size(); }
  std::size_t nFiles() const { return files_.size(); }
  std::size_t nFrames() const { return frames_.size(); }
  std::size_t nAudio() const { return audio_.size(); }
  std::size_t nTunnel() const { return tunnel_.size(); }
  bool hasCtrl(std::string_view kind) const {
    for (const auto& m : ctrl_)
      if (m.Kind == kind) return true;
    return false;
  }
  bool isClosed() const { return closed_.has_value(); }

 private:
  template <class F>
  void put(F f) {
    {
      std::lock_guard lk(mu_);
      f();
    }
    cv_.notify_all();
  }
  template <class T>
  T get(const T& v) const {
    std::lock_guard lk(mu_);
    return v;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<wire::Msg> ctrl_;
  std::vector<std::pair<bool, Bytes>> files_;
  std::vector<Bytes> frames_, audio_, tunnel_;
  std::optional<base::Error> closed_;
  int closes_ = 0;
};

// A client whose read loop runs on its own thread, joined at the end.
struct LiveClient {
  viewerapp::clientPtr c;
  Recorder rec;
  std::thread loop;

  void start() {
    rec.attach(*c);
    loop = std::thread([cl = c] { cl->run(); });
  }
  ~LiveClient() {
    if (c) c->close();
    if (loop.joinable()) loop.join();
  }
};

inline wire::Msg msgOf(std::string kind, std::string text = {}) {
  wire::Msg m;
  m.Kind = std::move(kind);
  m.Text = std::move(text);
  return m;
}

// Dials the host double directly and runs the handshake with key (the
// built-in default when empty).
inline viewerapp::clientPtr dialAndShake(testkit::HostDouble& host, std::string key = {}) {
  auto c = viewerapp::dialTimeout(host.ip(), host.port(), "viewer-device-1", true, 10s);
  if (!c) {
    ADD_FAILURE() << "dial: " << c.error().message();
    return nullptr;
  }
  if (key.empty()) key = std::string(viewerapp::builtinE2EKey());
  auto st = (*c)->handshakeE2E(key);
  if (!st) ADD_FAILURE() << "handshake: " << st.error().message();
  return *c;
}

}  // namespace links_test
