/*
 * Records each search datagram and answers it with whatever datagrams the script returns for it.
 * loop() runs on its own thread until the socket is closed, and shares the script, the searches
 * and the count with the test under mu_.
 */
#include "testkit/gateway/ssdp_responder.hpp"

#include <stdexcept>

namespace testkit {

SsdpResponder::SsdpResponder(Options o) {
  net::UdpOptions uo;
  uo.reuseAddr = true;
  auto s = net::listenUdp(o.bind, uo);
  if (!s) throw std::runtime_error("ssdp responder: " + s.error().message());
  sock_ = *s;
  addr_ = sock_->localAddr();
  if (o.group) {
    // Thrown before t_ starts: unwinding over a running, joinable thread would terminate the
    // process.
    if (auto st = sock_->joinGroup(*o.group); !st) throw std::runtime_error("ssdp responder: " + st.error().message());
  }
  t_ = std::thread([this] { loop(); });
}

SsdpResponder::~SsdpResponder() {
  (void)sock_->close();
  if (t_.joinable()) t_.join();
}

std::string SsdpResponder::answer(const std::string& location, const std::string& st) {
  return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nEXT:\r\nST: " + st +
         "\r\nUSN: uuid:double::" + st + "\r\nLOCATION: " + location + "\r\nSERVER: double/1.0 UPnP/1.1\r\n\r\n";
}

void SsdpResponder::answerWith(std::string url) {
  // The search text is ignored, so the ST is upnp:rootdevice whatever was asked for.
  setScript([url](const std::string&) { return std::vector<std::string>{answer(url)}; });
}

void SsdpResponder::setScript(Script s) {
  std::lock_guard lk(mu_);
  script_ = std::move(s);
}

std::vector<std::string> SsdpResponder::searches() const {
  std::lock_guard lk(mu_);
  return searches_;
}

std::size_t SsdpResponder::answered() const {
  std::lock_guard lk(mu_);
  return answered_;
}

void SsdpResponder::loop() {
  std::uint8_t buf[4096];
  for (;;) {
    auto d = sock_->readFrom(buf);
    if (!d) {
      if (d.error().is(base::Code::Closed)) return;
      continue;
    }
    std::string search(reinterpret_cast<const char*>(buf), d->n);
    Script s;
    {
      std::lock_guard lk(mu_);
      searches_.push_back(search);
      // Copied so that the script runs with mu_ released and may call back into this object.
      s = script_;
    }
    if (!s) continue;
    for (const auto& out : s(search)) (void)sock_->writeTo(base::asBytes(out), d->from);
    std::lock_guard lk(mu_);
    // Counted after the sends, whose failures are ignored; a script that returns no datagrams
    // counts too.
    ++answered_;
  }
}

}  // namespace testkit
