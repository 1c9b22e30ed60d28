#pragma once
// An HTTP server on loopback for tests whose answers are raw bytes chosen by
// the test, so it can play a correct server as well as a broken one (a
// truncated body, a malformed chunk, an endless header, silence). Requests are
// parsed here with code of its own, sharing nothing with our HTTP client.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testkit {

class LoopServer;

struct RawHttpRequest {
  std::string method;
  std::string target;  // as sent in the request line
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string raw;  // the request as it arrived (head and body)
  // First value of a header, names compared without case; "" when absent.
  std::string header(std::string_view name) const;
};

// What to do with one request.
struct RawHttpAnswer {
  std::string bytes;      // written as they are
  bool silent = false;    // write nothing and hold the connection until the client leaves
  bool keepOpen = false;  // after writing, hold the connection open instead of closing it
};

// A well-formed answer with Content-Length.
std::string httpAnswer(int status, std::string_view body, std::string_view contentType = "text/xml",
                       std::string_view extraHeaders = "");
// The same body in chunked coding, cut into pieces of `piece` bytes.
std::string httpChunkedAnswer(int status, std::string_view body, std::size_t piece = 7);

class RawHttpServer {
 public:
  using Responder = std::function<RawHttpAnswer(const RawHttpRequest&)>;

  explicit RawHttpServer(Responder r, const std::string& ip = "127.0.0.1");
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::uint16_t port() const;
  std::string ip() const;
  // "http://ip:port" + path.
  std::string url(std::string_view path) const;
  // Every request received so far, in arrival order.
  std::vector<RawHttpRequest> requests() const;
  void setResponder(Responder r);
  void stop();

 private:
  mutable std::mutex mu_;
  Responder r_;
  std::vector<RawHttpRequest> reqs_;
  std::unique_ptr<LoopServer> srv_;
};

}  // namespace testkit
