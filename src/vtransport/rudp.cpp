/*
 * Waits by polling the connection's send buffer, cutting each sleep to the time left so the last
 * one cannot overrun the limit.
 */
#include "vtransport/rudp.hpp"

namespace vtransport {

void RUDP::Flush(base::Duration limit) {
  base::Clock& clk = clock_ ? *clock_ : base::systemClock();
  const base::TimePoint until = clk.now() + limit;
  while (clk.now() < until && !C->Closed() && C->Buffered() > 0) {
    const base::Signal done = C->Done();
    if (!clk.sleep(std::min<base::Duration>(kRUDPFlushPoll, until - clk.now()), &done)) break;
  }
}

}  // namespace vtransport
