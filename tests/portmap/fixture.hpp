#pragma once
// A whole gateway on loopback (SSDP responder, UPnP device, NAT-PMP/PCP
// responder) and settings that point the package at it with short waits.
#include <chrono>
#include <memory>

#include "portmap/portmap.hpp"
#include "testkit/gateway/igd_device.hpp"
#include "testkit/gateway/pmp_responder.hpp"
#include "testkit/gateway/ssdp_responder.hpp"

namespace portmap_test {

using namespace std::chrono_literals;

struct Gateway {
  testkit::SsdpResponder ssdp;
  testkit::IgdDevice igd;
  testkit::PmpResponder pmp;

  Gateway() { ssdp.answerWith(igd.descriptionURL()); }

  portmap::Settings settings() const {
    portmap::Settings s;
    s.ssdpGroup = ssdp.addr();
    s.searchWait = 250ms;
    s.describeTimeout = 5s;
    s.soapTimeout = 5s;
    s.gateways = std::vector<net::IP>{net::IP::loopbackV4()};
    s.pmpPort = pmp.port();
    // The wait for an answer the responder gives; the tests of silence set
    // a short one of their own. A short wait here failed on a loaded
    // machine, where the responder's thread did not run within all three.
    s.pmpReadTimeout = 2s;
    return s;
  }
};

}  // namespace portmap_test
