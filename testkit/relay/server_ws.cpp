/*
 * Offers blocking calls on one WebSocket connection over Beast's asynchronous stream. accept()
 * does the handshake on the caller's thread; after that the connection's own I/O thread fills an
 * inbox and works through a queue of writes, pings and closes. read() takes from the inbox under
 * mu, write() and ping() wait for a promise the I/O thread fulfils, and writeSoon() and
 * closeSoon() only queue. Destroying the engine drops the socket and joins the thread.
 */
#include "testkit/relay/server_ws.hpp"

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cctype>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace testkit {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

// Reading pauses while this much waits unread, so a client that sends
// faster than the double's reader cannot grow the inbox without bound.
constexpr std::size_t kInboxCap = 32u << 20;

bool sameFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

// The first match wins when a header is repeated. A missing header and an empty one both give "".
std::string UpgradeRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (sameFold(k, name)) return v;
  return {};
}

// What every connection shares whatever its stream: the I/O thread, the
// inbox filled by the read loop, and the queue of writes. Fields marked
// "I/O thread" are touched only there; the rest under mu.
struct ServerWs::Engine {
  // One queued operation. It is shared so that data stays alive during the asynchronous write even
  // when the caller did not wait for it.
  struct Op {
    enum Kind { Data, Ping, Close } kind = Data;
    bool text = false;
    std::string data;
    int code = 1000;
    std::promise<bool> done;
  };
  using OpPtr = std::shared_ptr<Op>;

  asio::io_context ioc;
  // Keeps ioc.run() from returning while nothing is pending, as when reading is paused and no
  // write is queued.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread io;
  UpgradeRequest req;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::deque<WsFrame> inbox;
  std::size_t inboxBytes = 0;
  // Set when the full inbox stopped the read loop; read() clears it and starts the loop again.
  bool paused = false;
  bool ended = false;
  // Ends read() for the callers while the connection itself lives on; ended means that the read
  // loop is over.
  bool readsStopped = false;
  bool shutting = false;
  // 0 until the connection has ended, and still 0 when it ended without a close frame.
  int closeCode = 0;
  std::vector<std::string> pongs;

  std::deque<OpPtr> queue;  // I/O thread
  bool writing = false;     // I/O thread
  std::vector<std::shared_ptr<asio::steady_timer>> timers;  // I/O thread

  virtual ~Engine() = default;
  virtual void startRead() = 0;        // I/O thread
  virtual void startOp(Op& op) = 0;    // I/O thread
  virtual void dropSocket() = 0;       // I/O thread

  void run() {
    work.emplace(ioc.get_executor());
    io = std::thread([this] { ioc.run(); });
    asio::post(ioc, [this] { startRead(); });
  }

  // Dropping the socket makes pending operations finish with an error; with the work guard gone as
  // well, run() returns and the join can end. It must not run on the I/O thread, which would then
  // join itself.
  void shutdown() {
    {
      std::lock_guard lk(mu);
      if (!shutting) {
        shutting = true;
        asio::post(ioc, [this] {
          for (auto& t : timers) t->cancel();
          dropSocket();
        });
      }
    }
    work.reset();
    if (io.joinable()) io.join();
  }

  // Queues op behind the writes before it. The post happens under mu, so
  // shutdown() cannot slip between the check and the post.
  std::optional<std::future<bool>> submit(OpPtr op) {
    auto fut = op->done.get_future();
    std::lock_guard lk(mu);
    if (shutting) return std::nullopt;
    asio::post(ioc, [this, op] {
      queue.push_back(op);
      if (!writing) next();
    });
    return fut;
  }

  // Starts one operation at a time, since a Beast stream does not allow two message writes at
  // once. writing stays true until the queue is empty.
  void next() {
    if (queue.empty()) {
      writing = false;
      return;
    }
    writing = true;
    startOp(*queue.front());
  }

  // The next operation is started even after a failure, so callers waiting behind it get a result
  // too.
  void finished(bool ok) {
    OpPtr op = queue.front();
    queue.pop_front();
    op->done.set_value(ok);
    next();
  }

  // The frame is counted after it arrives, so the inbox can pass the cap: 31 MiB waiting plus a 2
  // MiB frame makes 33 MiB, and only then is no further read started.
  void delivered(WsFrame f) {
    bool more;
    {
      std::lock_guard lk(mu);
      inboxBytes += f.data.size();
      inbox.push_back(std::move(f));
      more = inboxBytes < kInboxCap;
      if (!more) paused = true;
      cv.notify_all();
    }
    if (more) startRead();
  }

  // Frames already in the inbox stay there, and read() still hands them out.
  void readEnded(int code) {
    std::lock_guard lk(mu);
    ended = true;
    closeCode = code;
    cv.notify_all();
  }

  // Drops the connection unless it ended within d (I/O thread).
  void dropAfter(std::chrono::milliseconds d) {
    auto t = std::make_shared<asio::steady_timer>(ioc, d);
    timers.push_back(t);
    // The handler's copy of t keeps the timer alive while it waits. An error means shutdown()
    // cancelled it.
    t->async_wait([this, t](boost::system::error_code ec) {
      std::erase(timers, t);
      if (ec) return;
      bool done;
      {
        std::lock_guard lk(mu);
        done = ended;
      }
      if (!done) dropSocket();
    });
  }

  void post(std::function<void()> f) {
    std::lock_guard lk(mu);
    if (!shutting) asio::post(ioc, std::move(f));
  }
};

// One implementation for plain TCP and TLS; args go to the layer below the WebSocket, such as the
// TLS context.
template <class Next>
struct ServerWs::EngineT : ServerWs::Engine {
  websocket::stream<Next> ws;
  beast::flat_buffer rbuf;

  template <class... Args>
  explicit EngineT(Args&&... args) : ws(ioc, std::forward<Args>(args)...) {}

  // Has to happen here and not in the base destructor: the I/O thread still uses ws and the
  // virtual functions of this class.
  ~EngineT() override { shutdown(); }

  // Runs before the I/O thread starts, so the stream is still this
  // thread's alone.
  bool handshake(const Decide& decide) {
    boost::system::error_code ec;
    if constexpr (!std::is_same_v<Next, tcp::socket>) {
      ws.next_layer().handshake(ssl::stream_base::server, ec);
      if (ec) return false;
    }
    beast::flat_buffer buf;
    http::request<http::string_body> hr;
    // The request is read separately so that decide can see its path and headers before the
    // upgrade is accepted or refused.
    http::read(ws.next_layer(), buf, hr, ec);
    if (ec) return false;
    req.method = std::string(hr.method_string());
    req.target = std::string(hr.target());
    for (const auto& f : hr) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    // A request that is no WebSocket upgrade gets 400 without decide being asked.
    int status = websocket::is_upgrade(hr) ? decide(req) : 400;
    if (status != 101) {
      http::response<http::string_body> res{static_cast<http::status>(status), hr.version()};
      res.set(http::field::content_type, "text/plain");
      res.body() = "refused by the relay double";
      res.prepare_payload();
      http::write(ws.next_layer(), res, ec);
      return false;
    }
    // Each message goes out as a single frame.
    ws.auto_fragment(false);
    ws.read_message_max(256u << 20);
    // Beast calls this from within a read, so no pongs are collected while the inbox is full and
    // reading is paused.
    ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind != websocket::frame_type::pong) return;
      std::lock_guard lk(mu);
      pongs.emplace_back(payload.data(), payload.size());
    });
    ws.accept(hr, ec);
    return !ec;
  }

  void startRead() override {
    ws.async_read(rbuf, [this](boost::system::error_code ec, std::size_t) {
      if (ec) {
        readEnded(ws.reason().code);
        return;
      }
      WsFrame f{ws.got_text(), beast::buffers_to_string(rbuf.data())};
      // The buffer must be emptied before delivered(), which may start the next read into it.
      rbuf.consume(rbuf.size());
      delivered(std::move(f));
    });
  }

  void startOp(Op& op) override {
    switch (op.kind) {
      case Op::Data:
        ws.text(op.text);
        ws.async_write(asio::buffer(op.data), [this](boost::system::error_code ec, std::size_t) { finished(!ec); });
        break;
      case Op::Ping:
        // A WebSocket control frame carries at most 125 bytes, so a longer payload is cut.
        ws.async_ping(websocket::ping_data(op.data.data(), std::min<std::size_t>(op.data.size(), 125)),
                      [this](boost::system::error_code ec) { finished(!ec); });
        break;
      case Op::Close:
        ws.async_close(websocket::close_reason(static_cast<std::uint16_t>(op.code)),
                       [this](boost::system::error_code ec) { finished(!ec); });
        break;
    }
  }

  void dropSocket() override {
    boost::system::error_code ec;
    auto& s = beast::get_lowest_layer(ws);
    s.shutdown(tcp::socket::shutdown_both, ec);
    s.close(ec);
  }
};

// Works on a duplicate of the descriptor, so the stream and the caller's socket each close their
// own. Returns null when the handshake fails or decide refuses.
std::shared_ptr<ServerWs> ServerWs::accept(tcp::socket& s, ssl::context* tls, const Decide& decide) {
  boost::system::error_code ec;
  auto protocol = s.local_endpoint(ec).protocol();
  if (ec) return nullptr;
  int fd = ::dup(s.native_handle());
  if (fd < 0) return nullptr;
  std::shared_ptr<ServerWs> out(new ServerWs());
  auto attach = [&](auto& engine) {
    // Once assigned, the stream owns fd; only if that fails must it be closed by hand.
    beast::get_lowest_layer(engine->ws).assign(protocol, fd, ec);
    if (ec) {
      ::close(fd);
      return false;
    }
    return engine->handshake(decide);
  };
  if (tls) {
    auto e = std::make_unique<EngineT<ssl::stream<tcp::socket>>>(*tls);
    if (!attach(e)) return nullptr;
    out->e_ = std::move(e);
  } else {
    auto e = std::make_unique<EngineT<tcp::socket>>();
    if (!attach(e)) return nullptr;
    out->e_ = std::move(e);
  }
  out->e_->run();
  return out;
}

ServerWs::~ServerWs() = default;

const UpgradeRequest& ServerWs::request() const { return e_->req; }

// Frames that arrived before the connection ended are handed out before Ended, but stopReading()
// takes effect at once and leaves them unread.
ServerWs::ReadStatus ServerWs::read(WsFrame& out, Clock::time_point deadline) {
  Engine& e = *e_;
  std::unique_lock lk(e.mu);
  auto ready = [&] { return e.readsStopped || !e.inbox.empty() || e.ended; };
  if (deadline == Clock::time_point::max()) {
    e.cv.wait(lk, ready);
  } else if (!e.cv.wait_until(lk, deadline, ready)) {
    return ReadStatus::Timeout;
  }
  if (e.readsStopped) return ReadStatus::Ended;
  if (e.inbox.empty()) return ReadStatus::Ended;
  out = std::move(e.inbox.front());
  e.inbox.pop_front();
  e.inboxBytes -= out.data.size();
  // Reading resumes only below half the cap, 16 MiB, so it does not stop and start with every
  // frame.
  if (e.paused && e.inboxBytes < kInboxCap / 2 && !e.shutting) {
    e.paused = false;
    asio::post(e.ioc, [&e] { e.startRead(); });
  }
  return ReadStatus::Ok;
}

// Blocks until the I/O thread has finished the write; false means it failed or the engine is
// shutting down. Never call it on the I/O thread, which would wait for itself.
bool ServerWs::write(std::string_view data, bool text) {
  auto op = std::make_shared<Engine::Op>();
  op->kind = Engine::Op::Data;
  op->text = text;
  op->data = std::string(data);
  auto fut = e_->submit(op);
  return fut && fut->get();
}

bool ServerWs::ping(std::string_view payload) {
  auto op = std::make_shared<Engine::Op>();
  op->kind = Engine::Op::Ping;
  op->data = std::string(payload);
  auto fut = e_->submit(op);
  return fut && fut->get();
}

// patience counts twice, once for the close operation and once for the end of reading: with 100 ms
// the connection is dropped after 200 ms at the latest.
void ServerWs::close(int code, std::chrono::milliseconds patience) {
  auto op = std::make_shared<Engine::Op>();
  op->kind = Engine::Op::Close;
  op->code = code;
  auto fut = e_->submit(op);
  if (!fut) return;
  if (fut->wait_for(patience) != std::future_status::ready || !waitEnded(patience)) abort();
}

void ServerWs::writeSoon(std::string_view data, bool text) {
  auto op = std::make_shared<Engine::Op>();
  op->kind = Engine::Op::Data;
  op->text = text;
  op->data = std::string(data);
  (void)e_->submit(op);
}

void ServerWs::closeSoon(int code, std::chrono::milliseconds patience) {
  auto op = std::make_shared<Engine::Op>();
  op->kind = Engine::Op::Close;
  op->code = code;
  if (!e_->submit(op)) return;
  Engine* e = e_.get();
  // The time runs from this post, not from the start of the close, so a close stuck behind a write
  // the client does not read still ends in a drop. The raw pointer holds because the engine joins
  // its I/O thread before it goes away.
  e->post([e, patience] { e->dropAfter(patience); });
}

// Returns before the socket is dropped; use waitEnded() to see the end.
void ServerWs::abort() {
  Engine* e = e_.get();
  e->post([e] { e->dropSocket(); });
}

// Writes still work afterwards, which RelayedTransport needs to send its last "host-offline".
void ServerWs::stopReading() {
  std::lock_guard lk(e_->mu);
  e_->readsStopped = true;
  e_->cv.notify_all();
}

bool ServerWs::ended() const {
  std::lock_guard lk(e_->mu);
  return e_->ended;
}

bool ServerWs::waitEnded(std::chrono::milliseconds patience) const {
  std::unique_lock lk(e_->mu);
  return e_->cv.wait_for(lk, patience, [&] { return e_->ended; });
}

int ServerWs::closeCode() const {
  std::lock_guard lk(e_->mu);
  return e_->closeCode;
}

std::vector<std::string> ServerWs::pongs() const {
  std::lock_guard lk(e_->mu);
  return e_->pongs;
}

}  // namespace testkit
