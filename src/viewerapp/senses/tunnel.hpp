#pragma once
// The session's TCP tunnels: local ports on the loopback address whose
// connections are carried to targets on the host's side over the tunnel
// channel. They have a lock of their own and outlive reconnects to the same
// target.
//
// Tunnel frame: [stream id, 32-bit big-endian][op][payload]; the ops are
// 'o' open (payload "host:port"), 'a' the host's answer (one status byte,
// 0 = accepted), 'd' data and 'c' close.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/chan.hpp"
#include "base/clock.hpp"
#include "base/signal.hpp"
#include "net/peer_uid.hpp"
#include "net/tcp.hpp"

namespace viewerapp {

inline constexpr std::uint8_t tunOpen = 'o';
inline constexpr std::uint8_t tunAck = 'a';
inline constexpr std::uint8_t tunData = 'd';
inline constexpr std::uint8_t tunClose = 'c';

// Largest payload of a 'd' frame the viewer sends.
inline constexpr std::size_t kTunnelChunk = 32768;
// Chunks from the host that wait for one local connection.
inline constexpr std::size_t kTunnelQueue = 256;
// Bytes of those chunks: a host cannot make one local connection that is
// slow to read hold more than this, however large its frames.
inline constexpr std::size_t kTunnelQueueBytes = std::size_t(8) << 20;
// How long the host has to answer an open.
inline constexpr std::chrono::seconds kTunnelAckWait{12};
// How long one write to a local connection may take.
inline constexpr std::chrono::seconds kTunnelWriteWait{30};
// Connections one route carries at once; more are refused (each holds a
// task or two and descriptors of the process).
inline constexpr int kTunnelStreamsPerRoute = 128;
// How long a route's listener waits before it accepts again when the
// process ran out of descriptors or memory.
inline constexpr std::chrono::milliseconds kTunnelAcceptPause{250};
// How long the session's receiving waits for a local connection whose
// queue is full before that connection is given up: a reader that stopped
// reading must not hold up the screen, control and every other tunnel.
inline constexpr std::chrono::seconds kTunnelStall{3};

// How long a route's refused connections must be quiet before the session
// log says them: a burst of them is one line with its count.
inline constexpr std::chrono::seconds kTunnelReportQuiet{2};
// A burst that goes on is still said this often.
inline constexpr std::chrono::seconds kTunnelReportEvery{30};

// One tunnel as the tunnel list shows it.
struct tunnelInfo {
  int localPort = 0;
  std::string target;  // host:port on the host's side
  std::string status;  // "listening", …
  // Connections refused here, all told, by why: another user's program;
  // closed before whose they were could be checked; whose they were cannot
  // be checked on this system (uncheckedErr: the errno of the last question
  // the kernel could not be asked); kTunnelStreamsPerRoute were open
  // through the route already.
  int fromOthers = 0;
  int closedEarly = 0;
  int unchecked = 0;
  int uncheckedErr = 0;
  int tooMany = 0;
  // Connections the host did not open the target for (it refused, or did
  // not answer within kTunnelAckWait) since it last opened one; whether
  // the last of them got no answer at all.
  int unopened = 0;
  bool unanswered = false;
  bool operator==(const tunnelInfo&) const = default;
};

// Why addTunnel refused a route, for the words the form shows.
enum class routeRefusal {
  none,
  badPort,         // not 1..65535
  badTarget,       // not host:port
  portRouted,      // a route of this session has the port
  portInUse,       // another program (or another tab's route) listens there
  portPrivileged,  // only an administrator may open it
  portUnopened,    // the system refused it for another reason
};

// What may befall a connection of a route before it is carried.
enum class routeTrouble {
  fromOthers,   // refused here: another user's program
  closedEarly,  // refused here: closed before whose it was could be checked
  unchecked,    // refused here: whose it is cannot be checked on this system
  tooMany,      // refused here: the route carries kTunnelStreamsPerRoute already
  refused,     // the host refused to open the target
  unanswered,  // the host did not answer in time
};

// One forwarded port with its listener.
struct tunnelDef {
  std::uint64_t serial = 0;  // tells tunnels apart, also one re-added on the same port
  int localPort = 0;
  std::string target;
  net::TcpListenerPtr ln;
  std::string status;  // under the tunnel lock: "listening", or "failed: " and why
  base::Signal closed;  // fired when the route is removed
  std::atomic<int> streams{0};  // connections of the route still open
  net::SocketOwners* owners = nullptr;  // whose a client is (the set's, given when it is added)
  // Under the tunnel lock: what the route's row says of its connections
  // (see tunnelInfo).
  int fromOthers = 0;
  int closedEarly = 0;
  int unchecked = 0;
  int uncheckedErr = 0;
  int tooMany = 0;
  int unopened = 0;
  bool unanswered = false;
  // Under the tunnel lock: troubles not yet said in the session log, by
  // kind, with the last reason of each in words; whether a task waits to say them;
  // a count of every trouble noted, and when the burst began.
  struct report {
    std::map<routeTrouble, std::pair<int, std::string>> counts;
    bool waiting = false;
    std::uint64_t seq = 0;
    base::TimePoint first{};
  } pending;
};

// The bytes queued for one local connection. A chunk waits for room while
// it would take the queue past the bound; one is always let in when nothing
// waits, so a single large frame cannot stall an idle connection.
class streamBudget {
 public:
  explicit streamBudget(std::size_t cap) : cap_(cap) {}
  // Takes room for n bytes: Ok, Timeout when no room came within d, Closed
  // once the stream ended.
  base::ChanStatus reserve(std::size_t n, base::Duration d);
  // Gives back the room of a chunk that left the queue.
  void release(std::size_t n);
  // Wakes every waiter for good.
  void close();
  std::size_t queued() const;

 private:
  const std::size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::size_t queued_ = 0;
  bool closed_ = false;
};

// One tunnelled connection, shared by its reader, its writer and the read
// task of the session; it lives until the last of them lets go.
struct vStream {
  vStream(net::TcpConnPtr c, std::uint64_t tunnelSerial) : conn(std::move(c)), tunnel(tunnelSerial) {}
  net::TcpConnPtr conn;
  std::uint64_t tunnel;  // the serial of the tunnel that accepted it
  base::Chan<base::Bytes> out{kTunnelQueue};  // the host's chunks for the local side
  streamBudget room{kTunnelQueueBytes};        // their bytes
  base::Signal done;
  std::once_flag closing;
};
using vStreamPtr = std::shared_ptr<vStream>;

// Closes a stream once: `done`, then the queue, then the local connection.
// Nothing for no stream.
void closeVStream(const vStreamPtr& s);

// An open waiting for the host's answer. The stream is made before the
// open is sent, so an accepting answer registers it at once and data the
// host sends right behind its answer finds it.
struct tunnelWait {
  base::Signal answered;  // fired on an answer, or when the wait is called off
  int status = 1;         // under the tunnel lock; 1 until an answer accepts
  bool gotAnswer = false; // under the tunnel lock: the host answered
  vStreamPtr stream;
};
using tunnelWaitPtr = std::shared_ptr<tunnelWait>;

struct tunnelSet {
  tunnelSet() = default;
  tunnelSet(const tunnelSet&) = delete;
  tunnelSet& operator=(const tunnelSet&) = delete;
  // A model that goes away takes its listeners and connections with it.
  ~tunnelSet();

  std::mutex tunMu;
  std::vector<std::shared_ptr<tunnelDef>> tunnels;   // in the order they were added
  std::map<std::uint32_t, vStreamPtr> tunStreams;    // open streams by id
  std::map<std::uint32_t, tunnelWaitPtr> tunAcks;    // opens waiting for the host
  std::uint32_t tunSeq = 0;                          // the last stream id given out
  std::uint64_t tunnelSerial = 0;
  // How long a full local queue may hold up the session's receiving
  // (shorter in tests).
  base::Duration stall = kTunnelStall;
  // Who is asked whose a client of a route is; nullptr: the kernel (tests
  // give the answers of other kernels and users).
  net::SocketOwners* owners = nullptr;
  // Opens a route's listener; empty: net::listenTcp (tests give the
  // refusals a normal user meets, such as a privileged port).
  std::function<base::Result<net::TcpListenerPtr>(const net::Addr&)> listen;
};

// A target as typed: trimmed; a bare port means the host itself
// ("3389" → "127.0.0.1:3389").
std::string normalizeTarget(std::string_view text);

// [id][op][payload].
base::Bytes tunnelFrame(std::uint32_t id, std::uint8_t op, base::ByteView payload);

}  // namespace viewerapp
