#pragma once
// How the demo host serves each viewer's session: the files of its folder,
// a sound stream, tunnels to loopback ports, a clipboard greeting, the
// moving test picture, and one line for each control message a viewer
// sends (its kind and number; never a text, a key or a PIN), so that a
// person or a test sees every control of the viewer arrive.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/demo-host/demo_visitor.hpp"
#include "testkit/host/files_host.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/loopserver.hpp"

namespace demohost {

struct sessionOpts {
  int width = 1280, height = 720;  // the test picture
  std::optional<visitorOpts> visitor{};  // a second viewer beside each real one
  // Unattended access: each viewer is asked for this PIN and accepted only
  // once it sends it ("pin-bad" for another); empty: accepted at once. The
  // picture, sound and grant start once the session is accepted. With an
  // API, this is the PIN it starts with, and the PIN asked is always the
  // one the API holds (the Home's Settings change it).
  std::string pin{};
  // Whether the test picture is streamed; without it the session has
  // everything else and no picture ever comes.
  bool picture = true;
  // A hostile screen in place of the test picture: a size of 16384 x 16384
  // and then, once a second, a flat JPEG tile of 16384 x 16384 (one MiB,
  // seconds of a core and a gigabyte to decode) and, with `hostileMark`, a
  // red tile of 512 x 512 in the middle of the picture.
  bool hostilePicture = false;
  bool hostileMark = true;
  // In place of the test picture: the whole screen (of width x height, in
  // four flat quarters: green, blue, cyan and magenta from the top left)
  // as one JPEG tile, after its size, and again every 5 seconds, as a host
  // that sends its whole screen at once does.
  bool oneTilePicture = false;
  // With it: also, from the tenth second on, once a second a tile the
  // viewer must refuse (a flat JPEG of 16384 x 16384, past what a viewer
  // decodes at once) over it.
  bool refusedTile = false;
  // The Local Host API the demo serves, whose settings the sessions follow
  // and whose status tells what they do: each accepted session is listed
  // there while it runs ("who" is the viewer's name, the transport
  // "direct"), and "inControl" names who holds control; a kick through it
  // ends the session, and a block also declines that viewer's next
  // sessions; its PIN is asked of each new session and a wrong one counts
  // in "pinFails"; with sharing switched off the sessions that run end as
  // stopped by the host and new links are refused until it is on again; a
  // message of its host chat reaches every accepted session, and a
  // viewer's chat line shows in it. None: nothing is listed.
  std::shared_ptr<testkit::hostapi::LocalApi> api{};
  // Receives each input message a viewer sends, in full, as one line
  // (inputLine): the key codes and the typed text too, which the lines of
  // `out` leave out. For trying a keyboard layout and for tests; none: not
  // written anywhere.
  std::function<void(const std::string&)> input{};
};

// An input message ("key", "text", "button", "wheel", "move", "cad") as a
// line of the input log, such as "key AltLeft down", "text @" or
// "button 0 down 0.500 0.250"; typed text with its control characters as
// "?". Empty for any other message.
std::string inputLine(const wire::Msg& m);

// Whether a PIN sent by a viewer is the one set, compared without an early
// exit on the first difference.
bool pinMatches(std::string_view sent, std::string_view want);

// A TCP echo service on a loopback address: every byte a connection sends
// comes back on it. The tunnels of a session can reach it as a target.
class echoService {
 public:
  // port 0: any free port. Throws when it cannot listen.
  explicit echoService(const std::string& ip, std::uint16_t port = 0);
  ~echoService();
  echoService(const echoService&) = delete;
  echoService& operator=(const echoService&) = delete;
  std::uint16_t port() const;

 private:
  std::unique_ptr<testkit::LoopServer> srv_;
};

// The control messages a viewer's session controls send.
extern const char* const kLoggedKinds[];

// Registers the demo's service of every new session of host. out receives
// one line at a time, without its line break; it may be called from the
// sessions' own threads.
void serve(testkit::HostDouble& host, std::shared_ptr<testkit::FileHost> files, sessionOpts o,
           std::function<void(const std::string&)> out);

}  // namespace demohost
