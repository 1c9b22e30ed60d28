#pragma once
// A TCP server on a loopback address that runs a handler for each accepted
// connection on a thread of its own; stop() (or the destructor) shuts every
// open connection down, which wakes handlers blocked on it, and joins them.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace testkit {

class LoopServer {
 public:
  using Handler = std::function<void(boost::asio::ip::tcp::socket&)>;

  // port 0: any free port.
  explicit LoopServer(Handler h, const std::string& ip = "127.0.0.1", std::uint16_t port = 0);
  ~LoopServer();
  LoopServer(const LoopServer&) = delete;
  LoopServer& operator=(const LoopServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string ip() const { return ip_; }
  // Connections accepted so far.
  int accepted() const;
  void stop();

 private:
  struct Conn {
    std::thread t;
    int fd = -1;  // -1 once the handler has returned
  };
  void acceptLoop();

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acc_;
  Handler h_;
  std::string ip_;
  std::uint16_t port_ = 0;
  std::thread acceptThread_;
  mutable std::mutex mu_;
  std::list<Conn> conns_;
  int accepted_ = 0;
  bool stopping_ = false;
};

}  // namespace testkit
