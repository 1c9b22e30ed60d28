/*
 * Keeps two tables of counts, one by host text and one by live target key, behind a single mutex.
 * Each public call that touches a table takes the lock and leaves the work to helpers that do not
 * lock. An entry exists only while its count is above zero, so an empty table means that nothing
 * is connected.
 */
#include "viewerapp/session/registry.hpp"

#include <map>
#include <mutex>

#include "base/strings.hpp"
#include "relay/id.hpp"

namespace viewerapp {

namespace {

struct Registries {
  std::mutex mu;
  std::map<std::string, int, std::less<>> active;
  std::map<std::string, int, std::less<>> live;
};

Registries& reg() {
  static Registries* r = new Registries;  // outlives sessions ending at exit
  return *r;
}

// The caller holds the mutex. Two ups on one key give 2, so the first down leaves 1 and the entry
// stays until the second.
void count(std::map<std::string, int, std::less<>>& table, std::string_view key, bool up) {
  if (key.empty()) return;
  auto it = table.find(key);
  if (up) {
    if (it == table.end())
      table.emplace(std::string(key), 1);
    else
      ++it->second;
    return;
  }
  // A down without a matching up changes nothing, so a later up still starts at 1.
  if (it == table.end() || it->second <= 0) return;
  if (--it->second == 0) table.erase(it);
}

int countOf(const std::map<std::string, int, std::less<>>& table, std::string_view key) {
  auto it = table.find(key);
  return it == table.end() ? 0 : it->second;
}

}  // namespace

void markActive(std::string_view host, bool up) {
  std::lock_guard lk(reg().mu);
  count(reg().active, host, up);
}

void markLive(std::string_view key, bool up) {
  std::lock_guard lk(reg().mu);
  count(reg().live, key, up);
}

bool targetIsLive(std::string_view key) {
  if (key.empty()) return false;
  std::lock_guard lk(reg().mu);
  return countOf(reg().live, key) > 0;
}

bool anySessionActive() {
  std::lock_guard lk(reg().mu);
  // Correct only because count() erases an entry when it reaches zero.
  return !reg().active.empty();
}

std::string liveTargetKey(std::string_view target, std::int64_t port) {
  const std::string t = relay::NormalizeID(target);
  if (t.empty()) return {};
  // The port is left out for an ID, so the same ID given with different ports shares one key.
  if (relay::IsID(t)) return "id:" + t;
  return "addr:" + base::toLower(t) + ":" + std::to_string(port);
}

namespace testing {

int activeCount(std::string_view host) {
  std::lock_guard lk(reg().mu);
  return countOf(reg().active, host);
}

int liveCount(std::string_view key) {
  std::lock_guard lk(reg().mu);
  return countOf(reg().live, key);
}

void resetSessionRegistries() {
  std::lock_guard lk(reg().mu);
  reg().active.clear();
  reg().live.clear();
}

}  // namespace testing

}  // namespace viewerapp
