#pragma once
// The Local Host API: the HTTP interface on the loopback through which the
// Home reads and changes the host component on this computer, and the
// records of its read operations.
//
// The API has no authentication by design: anything on this computer may
// call it. The client therefore speaks to nothing but 127.0.0.1 on the
// configured port, plain HTTP only, and never follows a redirect (an
// answer of 3xx is a failed call like any other status it does not want).
// And since any local user's program may take that port first, every
// connection is checked before anything is sent: the socket that accepted
// it must belong to the user this program runs as, or to root (a Host run
// as a system service). A listener of another user hears nothing (no PIN,
// no key) and is not believed (no ID, no verdict); the call fails with
// heldByAnotherUser.
//
// The port is a setting: the environment's VYR_HOST_API_PORT (for tests
// and trying another port), else "hostApiPort" of the viewer preferences,
// else 9150, the port on which the host component also takes direct
// sessions.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "net/http.hpp"
#include "net/peer_uid.hpp"
#include "viewerapp/home/keyrecords.hpp"
#include "viewerapp/links/owner_words.hpp"
#include "viewerapp/session/relay_config.hpp"

namespace viewerapp {

inline constexpr const char* kEnvHostApiPort = "VYR_HOST_API_PORT";
inline constexpr int kDefaultHostApiPort = 9150;

// The API's port the values give (the environment wins); 9150 when none is
// set, or when the value is no port from 1 to 65535 (the reason then in
// problem).
int localHostPortFrom(const prefs& p, const envLookup& env, std::string* problem = nullptr);
// The same from the preferences file and this process's environment; a
// problem goes to the quiet log.
int localHostPortSetting();

// Where the API is and how long its calls may take.
struct localHostSettings {
  int port = 0;  // 0: the setting (localHostPortSetting)
  base::Duration readTimeout = std::chrono::milliseconds(800);  // the monitor's reads
  base::Duration writeTimeout = std::chrono::seconds(4);        // writes and composer reads
  // How long a write that reached the Host waits for its answer: past
  // writeTimeout its outcome is not known yet, and the Home says so.
  base::Duration answerTimeout = std::chrono::seconds(30);
  // How much longer the answer of a write to a setting is still listened
  // for once answerTimeout has passed: an answer that comes then tells that
  // the Host took the write only now.
  base::Duration lateTimeout = std::chrono::minutes(5);
  base::Duration pickTimeout = std::chrono::seconds(300);       // the folder choice
  // Who is asked whose the listener on the port is; nullptr: the kernel
  // (tests give the answers of other kernels and users).
  net::SocketOwners* owners = nullptr;
};

// "http://127.0.0.1:<port><path>".
std::string localHostURL(int port, std::string_view path);

// Who holds the API's port, as far as a call that failed could tell.
enum class portHolder {
  none,          // this user's Host (or root's) took the call: the failure is its own
  nothing,       // nothing took the connection: nothing listens on the port
  anotherUser,   // another user's program: nothing was sent
  closesAtOnce,  // a program that takes each connection and closes it at once (of this user, or whose
                 // listening socket was not found): nothing was sent, or what was sent met the close
  silent,        // a program that does not take connections (the call waited its time for it, or found the
                 // connection an earlier call left still waiting in its queue, and made no new one)
  unknown,       // a program whose owner cannot be told, because the check cannot run here: nothing was sent
};

// True where a program holds the port and no Host of this user answers on
// it (the Host itself may be the program, stuck or closing every
// connection): no Host component can be started onto it.
inline bool heldByAProgram(portHolder h) { return h != portHolder::none && h != portHolder::nothing; }

// A call that failed: its error, for the logs, and who holds the port.
struct apiFailure {
  base::Error error;
  portHolder held = portHolder::none;
  int checkErr = 0;            // unknown: the errno of the question the kernel could not be asked
  std::uint64_t listener = 0;  // closesAtOnce, silent: the inode of the listening socket, where known
  bool sent = false;           // the request went out to a listener found to be this user's (or root's)
  const std::string& message() const { return error.message(); }
};
template <class T>
using apiResult = std::expected<T, apiFailure>;

// One HTTP client of the API: every call is one request on a connection of
// its own, bounded by the client's time limit.
class localHostClient {
 public:
  // owners: who is asked whose the listener is; nullptr: the kernel.
  // answerTimeout, when longer than timeout, is how long the answer of a
  // request that reached the listener is awaited; timeout still bounds
  // reaching it (the dial and the owner check).
  localHostClient(int port, base::Duration timeout, net::SocketOwners* owners = nullptr,
                  base::Duration answerTimeout = {})
      : port_(port), timeout_(timeout), answerTimeout_(std::max(timeout, answerTimeout)), owners_(owners) {}

  // GET of path. The answer's body is read up to maxBody bytes; a longer
  // one fails (over the limit) unless cut is set, which keeps its start.
  // listener, when given, gets the inode of the socket that listens on the
  // port where the call reached this user's Host (0: not known).
  apiResult<net::HttpResponse> get(std::string_view path, std::size_t maxBody = kMaxBody, bool cut = false,
                                   std::uint64_t* listener = nullptr) const;
  // method (POST, PUT, DELETE) with body as JSON and Content-Type
  // "application/json". sent, when given, tells whether the request went
  // out to a listener found to be this user's (or root's): a failure after
  // that may have left the change made.
  // stop, when requested, ends the call at once (its connection closed).
  apiResult<net::HttpResponse> send(std::string_view method, std::string_view path, const base::OrderedJson& body,
                                    std::size_t maxBody = kMaxBody, bool cut = false, bool* sent = nullptr,
                                    std::stop_token stop = {}) const;

  int port() const { return port_; }
  base::Duration timeout() const { return timeout_; }

  static constexpr std::size_t kMaxBody = std::size_t(4) << 20;

 private:
  apiResult<net::HttpResponse> request(std::string_view method, std::string_view path, std::string body,
                                       std::size_t maxBody, bool cut, std::uint64_t* listener,
                                       bool* sent = nullptr, std::stop_token stop = {}) const;
  int port_;
  base::Duration timeout_;
  base::Duration answerTimeout_;
  net::SocketOwners* owners_;
};

// True for the failure of a call whose connection was taken by a socket of
// another user: nothing was sent.
bool heldByAnotherUser(const apiFailure& e);
// True for a call that found no Host of this user to talk to: nothing took
// the connection, or what holds the port is not this user's Host (as far
// as can be told). Not for a Host that was reached and failed or was slow.
bool reachedNoHost(const apiFailure& e);

// What the Home shows: the note of a write that sent nothing (stored in
// English like every note), and the line of the Share page, whose %d is
// the port, for each holder of the port.
inline constexpr std::string_view kForeignHostNote = "Another user's program holds the Host's port: nothing was sent.";
inline constexpr std::string_view kForeignHostLine =
    "Another user's program holds the Host's port %d. VYR does not talk to it and sends it nothing.";
inline constexpr std::string_view kClosingHostNote =
    "A program that closes every connection at once holds the Host's port: nothing was sent.";
inline constexpr std::string_view kClosingHostLine =
    "A program that closes every connection at once holds the Host's port %d. VYR sends it nothing.";
inline constexpr std::string_view kSilentHostNote =
    "A program that does not answer holds the Host's port: nothing was sent.";
inline constexpr std::string_view kSilentHostLine =
    "A program that does not answer holds the Host's port %d. VYR sends it nothing until it takes connections.";
inline constexpr std::string_view kUncheckedHostNote =
    "VYR cannot tell whose program holds the Host's port: nothing was sent.";
// Its %s are the port and the reason (checkFaultText).
inline constexpr std::string_view kUncheckedHostLine =
    "VYR cannot tell whose program holds the Host's port %s, so it sends it nothing: %s";
inline constexpr std::string_view kNoHostNote = "Host component is not running: nothing was sent.";
// A call to this user's Host that failed: it did not answer in time, or
// its answer could not be read.
inline constexpr std::string_view kSlowHostNote = "The Host did not answer in time.";
inline constexpr std::string_view kBrokenAnswerNote = "The Host's answer could not be read.";
// The note of a write that sent nothing to the port's holder; empty for any
// other failure (one that sent its request among them).
std::string_view heldNote(const apiFailure& e);
// The note of any failed call, in English (a table key): what holds the
// port, or what became of the call to this user's Host.
std::string_view failureNote(const apiFailure& e);

// The body of an answer as text.
std::string bodyText(const net::HttpResponse& r);

// Decodes a JSON body into a record (an object) or a list of records (an
// array; "null" gives an empty list).
template <class T>
base::Status decodeBody(const net::HttpResponse& r, T& out) {
  auto doc = base::parseJson(bodyText(r), base::JsonLimits{localHostClient::kMaxBody, 64});
  if (!doc) return std::unexpected(doc.error());
  return base::JsonReader::decodeValue("", *doc, out);
}

// ---- Records of the read operations (other keys are ignored; a missing
// key leaves the zero value).

// Whether this computer can be reached: "state" "on", "off" or another word.
struct vyrShareVerdict {
  std::string State;   // "state"
  std::string Text;    // "text": the sentence to show
  std::string Reason;  // "reason"
  bool operator==(const vyrShareVerdict&) const = default;
};
void from_json(base::JsonReader& r, vyrShareVerdict& v);

// The reply of GET "/api/status".
struct vyrHostStatus {
  std::string Version;         // "version"
  std::string ID;              // "id": this computer's remote ID
  std::string Name;            // "name"
  std::int64_t Viewers = 0;    // "viewers"
  bool PinSet = false;         // "pinSet"
  vyrShareVerdict Share;       // "share"
  bool ShareSwitch = false;    // "shareSwitch"
  bool Sharing = false;        // "sharing"
  std::vector<std::string> Warnings;  // "warnings"
  std::string RelayTodayLine;  // "relayToday"
  std::string AccountLine;     // "account"
  std::string InControl;       // "inControl"
  std::uint64_t BytesUp = 0;   // "bytesUp"
  bool GrantSaved = false;     // "grantSaved"
  std::uint64_t DirectBytes = 0;  // "direct_bytes"
  std::uint64_t RelayBytes = 0;   // "relay_bytes"
  std::int64_t PinFails = 0;      // "pinFails"
  std::string Receipt;            // "receipt"
  bool operator==(const vyrHostStatus&) const = default;
};
void from_json(base::JsonReader& r, vyrHostStatus& s);

// One viewer connected to this computer ("/api/sessions").
struct vyrHostSession {
  std::uint64_t ID = 0;      // "id": used by the kick operation
  std::string Who;           // "who"
  std::string Transport;     // "transport"
  std::int64_t Seconds = 0;  // "seconds": the session's age
  bool operator==(const vyrHostSession&) const = default;
};
void from_json(base::JsonReader& r, vyrHostSession& s);

struct vyrHostChatMessage {
  std::string Name;       // "name"
  std::string Text;       // "text"
  std::int64_t Ts = 0;    // "ts": Unix seconds
  bool FromHost = false;  // "fromHost": written on this computer
  bool operator==(const vyrHostChatMessage&) const = default;
};
void from_json(base::JsonReader& r, vyrHostChatMessage& m);

// The reply of GET "/api/chat".
struct vyrHostChat {
  std::uint64_t Ver = 0;  // "ver": changes with the chat
  std::vector<vyrHostChatMessage> Messages;  // "messages"
  bool operator==(const vyrHostChat&) const = default;
};
void from_json(base::JsonReader& r, vyrHostChat& c);

// The reply of GET "/api/e2e".
struct vyrE2EStatus {
  bool Custom = false;  // "custom"
};
void from_json(base::JsonReader& r, vyrE2EStatus& e);

struct vyrServiceStatus {
  bool Supported = false, Installed = false, Running = false;  // "supported", "installed", "running"
  bool operator==(const vyrServiceStatus&) const = default;
};
void from_json(base::JsonReader& r, vyrServiceStatus& s);

struct vyrAutostartStatus {
  bool Supported = false, Installed = false, Asked = false;  // "supported", "installed", "asked"
  bool operator==(const vyrAutostartStatus&) const = default;
};
void from_json(base::JsonReader& r, vyrAutostartStatus& s);

struct vyrMenuStatus {
  bool Supported = false, Installed = false;  // "supported", "installed"
  bool operator==(const vyrMenuStatus&) const = default;
};
void from_json(base::JsonReader& r, vyrMenuStatus& s);

// GET "/api/status": status 200 gives the decoded record (or the decoding
// error); any other status the error "host status: <code reason>"; a
// transport failure its own error. The Host was reached in all but the
// last case (portHolder::none).
// listener: as for get.
apiResult<vyrHostStatus> fetchVYRHost(const localHostClient& c, std::uint64_t* listener = nullptr);

}  // namespace viewerapp
