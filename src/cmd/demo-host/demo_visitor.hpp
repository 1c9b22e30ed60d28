#pragma once
// A second viewer that the demo host plays beside each real one, so that
// control handover can be tried on one machine: the host lists it with the
// real viewer, it says hello, and while it does not hold control it asks
// for it every few seconds. It holds control from the start beside a real
// viewer that joined to watch, which the list then shows as watching. The real viewer's answer moves control to it
// ("watch"), moves control and ends the real viewer's session ("leave") or
// keeps it ("refuse"); a request of the real viewer while the visitor holds
// control is granted after a moment; a line the real viewer sends is
// answered.
#include <chrono>
#include <functional>
#include <string>

#include "testkit/host/host_session.hpp"

namespace demohost {

struct visitorOpts {
  std::string name = "Sam at the front desk";
  std::chrono::milliseconds askEvery{15000};  // between the visitor's requests
  int moreViewers = 0;  // further watching viewers the list names after the two
};

// Plays the visitor on one session. out receives a line for each step;
// control, when given, hears whether the visitor holds control each time
// that is settled (at the start and with every move), outside the
// visitor's lock.
void attachVisitor(testkit::HostSession& s, visitorOpts o, std::function<void(const std::string&)> out,
                   std::function<void(bool visitorHolds)> control = {});

}  // namespace demohost
