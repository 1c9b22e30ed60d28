#pragma once
// The three steps of a session that is connecting ("Path found", "Key
// exchange", "Receiving screen") with their marks, the status line under
// them, and the word that names the path. The connecting card fills a
// connectingInfo from the session under its lock once per frame; nothing
// here reads the session itself.
#include <array>
#include <string>
#include <string_view>

#include "gui/context.hpp"
#include "gui/theme.hpp"

namespace vyrkit {

// One step: its label, already translated, and whether it is done.
struct connStep {
  std::string Label;
  bool Done = false;
  friend bool operator==(const connStep&, const connStep&) = default;
};

struct connectingStepsResult {
  std::array<connStep, 3> steps;
  std::string status;
};

// What the card copies from the session model each frame.
struct connectingInfo {
  int connPhase = 0;      // 0 looking for a path, 1 exchanging keys, 2 set up
  int state = 0;          // the session's connection state (2: waiting for the user to accept)
  std::string host;       // the target's host text
  bool viaRelay = false;  // the session runs over the relay
  bool p2p = false;       // the session runs over a direct path
};

// The session state in which the host's user is asked to accept.
inline constexpr int kStateWaitingAccept = 2;

// The steps and the status line for a phase, a state and a path word.
connectingStepsResult connectingSteps(int phase, int state, std::string_view pathWord);
// "local network" for a host that is a private, link-local or loopback
// address, else "direct", else "relay", else empty (each in the current
// language). A host name or a public address says nothing about the path.
std::string connectingPathWord(std::string_view host, bool relayed, bool direct);
// Whether the host text is an address of the local network: a private,
// link-local or loopback IPv4 or IPv6 address (brackets, a zone and a port
// allowed).
bool isLocalNetworkHost(std::string_view host);
// Both of the above for what the card copied.
connectingStepsResult connectingStepsFor(const connectingInfo& info);

// Whether a host text is a remote ID: ten ASCII digits once the white space
// around it and every blank inside are removed.
bool isRemoteIDText(std::string_view host);

// One mark: a 13 dp circle, ok with a white check when done, else homeMuted
// at alpha 64.
struct StepMarkWidget {
  bool done = false;
  gui::Dimensions operator()(gui::Context& ctx) const;
};
inline StepMarkWidget vyrStepMark(bool done) { return {done}; }

// The row of steps: each its mark, 6 dp and its label (10 sp, homeText when
// done, homeMuted when not), 16 dp between steps, centred across.
struct ConnectingStepsWidget {
  const gui::Theme* th;
  const std::array<connStep, 3>* steps;
  gui::Dimensions operator()(gui::Context& ctx) const;
};
inline ConnectingStepsWidget vyrConnectingSteps(const gui::Theme& th, const std::array<connStep, 3>& steps) {
  return {&th, &steps};
}

}  // namespace vyrkit
