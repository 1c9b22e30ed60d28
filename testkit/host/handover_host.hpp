#pragma once
// The host's side of control handover, played over the sessions of a
// HostDouble: every viewer that announces itself is accepted and listed;
// the first one that asks for control on its link holds it; a request from
// another viewer goes to the holder, whose answer moves control ("watch"),
// moves it and ends the holder's session ("leave") or keeps it ("refuse");
// lines between viewers are passed on; a viewer that leaves is dropped from
// the list, and a request it left open is withdrawn from the holder.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/signal.hpp"
#include "testkit/host/host_double.hpp"
#include "wire/msg.hpp"

namespace testkit {

struct HandoverOptions {
  // The name a viewer is listed under; the "name" of its "viewerinfo"
  // when empty.
  std::function<std::string(const HostSession&, const wire::Msg& info)> nameOf;
  // The "consent" state that ends a holder who answered "leave".
  std::string leaveConsent = "kicked";
};

class HandoverHost {
 public:
  explicit HandoverHost(HostDouble& host, HandoverOptions o = {});
  ~HandoverHost();
  HandoverHost(const HandoverHost&) = delete;
  HandoverHost& operator=(const HandoverHost&) = delete;

  // The holder's viewer ID, 0 when nobody holds control.
  std::uint64_t holder() const;
  // The listed viewers in join order (Self false).
  std::vector<wire::Viewer> viewers() const;
  // The ID of the viewer listed under name; 0 when there is none.
  std::uint64_t idOf(const std::string& name) const;
  // Every "control-response" received, oldest first.
  std::vector<wire::Msg> responses() const;

 private:
  struct Member {
    std::uint64_t id = 0;
    std::string name;
    std::int64_t since = 0;
    bool wantsControl = true;
    std::weak_ptr<HostSession> s;
  };
  struct Asking {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
  };

  void attach(HostSession& s);
  void join(HostSession& s, const wire::Msg& info);
  void request(HostSession& s, const wire::Msg& m);
  void respond(HostSession& s, const wire::Msg& m);
  void message(HostSession& s, const wire::Msg& m);
  void left(std::uint64_t id);
  void watch(std::weak_ptr<HostSession> s, std::uint64_t id);

  // Under mu_.
  Member* memberLocked(const HostSession& s);
  Member* memberLocked(std::uint64_t id);
  void grantLocked(std::uint64_t to, std::vector<std::pair<std::shared_ptr<HostSession>, wire::Msg>>& out);
  void listLocked(std::vector<std::pair<std::shared_ptr<HostSession>, wire::Msg>>& out) const;

  static void sendAll(const std::vector<std::pair<std::shared_ptr<HostSession>, wire::Msg>>& out);

  HandoverOptions o_;
  mutable std::mutex mu_;
  std::vector<Member> members_;
  std::uint64_t nextID_ = 1;
  std::uint64_t holder_ = 0;
  std::optional<Asking> asking_;
  std::vector<wire::Msg> responses_;
  base::Signal stop_;
  std::vector<std::thread> watchers_;
};

}  // namespace testkit
