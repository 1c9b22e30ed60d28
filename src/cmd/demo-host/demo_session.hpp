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

#include "cmd/demo-host/demo_visitor.hpp"
#include "testkit/host/files_host.hpp"
#include "testkit/host/host_double.hpp"

namespace demohost {

struct sessionOpts {
  int width = 1280, height = 720;  // the test picture
  std::optional<visitorOpts> visitor;  // a second viewer beside each real one
};

// The control messages a viewer's session controls send.
extern const char* const kLoggedKinds[];

// Registers the demo's service of every new session of host. out receives
// one line at a time, without its line break; it may be called from the
// sessions' own threads.
void serve(testkit::HostDouble& host, std::shared_ptr<testkit::FileHost> files, sessionOpts o,
           std::function<void(const std::string&)> out);

}  // namespace demohost
