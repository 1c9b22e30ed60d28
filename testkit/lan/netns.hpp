#pragma once
// Network namespaces for tests that need broadcast, multicast or addresses
// other than loopback: the body runs on a thread of its own that has moved
// into a fresh namespace with only `lo` (brought up), so nothing it sends can
// leave the machine. Commands run from that thread (ip ...) act on the same
// namespace. Needs root; without it the helpers say why, and tests skip.
#include <chrono>
#include <functional>
#include <string>

namespace testkit {

// Runs body inside a new network namespace and waits for it. Returns "" on
// success, else why the namespace could not be made (body not run).
std::string inNewNetns(const std::function<void()>& body);

// Runs "ip <args>" in the calling thread's namespace; true on exit status 0.
bool ipCommand(const std::string& args);

// Waits (at most `patience`) until the link of that name in the calling
// thread's namespace is up with its carrier on and its queue attached.
// A veth pair carries nothing until the kernel has noticed both ends up,
// in work of its own that a busy machine may run late: a packet sent
// before is dropped without a word.
bool linkCarries(const std::string& name, std::chrono::milliseconds patience = std::chrono::seconds(20));

// The kernel's id of the calling thread (what `ip link set X netns <id>` takes).
int threadId();

}  // namespace testkit
