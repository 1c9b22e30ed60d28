// Input forwarding of a session: the pointer moves recorded by the view and
// sent by one flusher per connection, the release of held buttons, keys and
// key shortcuts, the secure attention key, and the picture settings.
//
// Input goes to the host only while the session holds input rights: the
// view checks before it sends, and the senders here check again, so a view
// that missed a change of rights cannot type on a machine that is only
// shown.
#include <optional>
#include <stop_token>

#include "base/tasks.hpp"
#include "viewerapp/session/model.hpp"

namespace viewerapp {

namespace {

wire::Msg keyMsg(std::string_view code, bool down) {
  wire::Msg m;
  m.Kind = "key";
  m.Code = std::string(code);
  m.Down = down;
  return m;
}

wire::Msg valueMsg(std::string_view kind, int value) {
  wire::Msg m;
  m.Kind = std::string(kind);
  m.Value = value;
  return m;
}

}  // namespace

bool App::sendInput(const wire::Msg& m) { return sendInputIf(m, false); }

bool App::sendInputAsHeld(const wire::Msg& m) { return sendInputIf(m, true); }

bool App::sendInputIf(const wire::Msg& m, bool asHeld) {
  clientPtr c;
  {
    std::lock_guard lk(mu);
    if (!control || !cli) return false;
    if (asHeld && heldAtHost.holds(m) == m.Down) return false;
    c = cli;
    // Noted before it goes: the end of the session, which takes the client
    // off under this lock, then sees every down that may still reach the
    // host, and waits for it to go out before sending the ups.
    heldAtHost.note(m);
    ++inputSending;
  }
  const bool sent = c->sendCtrl(m).has_value();
  {
    std::lock_guard lk(mu);
    if (--inputSending == 0) inputSent.notify_all();
  }
  return sent;
}

std::vector<wire::Msg> App::takeHeldUps(std::chrono::milliseconds limit) {
  double x, y;
  {
    std::lock_guard lk(ptr.moveMu);
    x = ptr.mvX;
    y = ptr.mvY;
  }
  std::unique_lock lk(mu);
  // A send stuck on a peer that stopped reading is not waited out.
  (void)inputSent.wait_for(lk, limit, [&] { return inputSending == 0; });
  std::vector<wire::Msg> ups = heldAtHost.takeUps(x, y);
  if (!control) ups.clear();
  return ups;
}

void App::sendMove(double x, double y) {
  std::lock_guard lk(ptr.moveMu);
  ptr.mvX = x;
  ptr.mvY = y;
  ptr.mvPending = true;
}

void App::sendInputInOrder(std::function<void(App&)> fn) {
  std::optional<wire::Msg> before;
  {
    std::lock_guard lk(ptr.moveMu);
    if (ptr.mvPending) {
      ptr.mvPending = false;
      before.emplace();
      before->Kind = "move";
      before->X = ptr.mvX;
      before->Y = ptr.mvY;
    }
    ++ptr.inputQueued;
  }
  sendOrdered("", [before = std::move(before), fn = std::move(fn)](App& a) {
    // Counted down however fn ends, or the flusher would hold every later
    // position for ever.
    struct sent {
      App& a;
      ~sent() {
        std::lock_guard lk(a.ptr.moveMu);
        --a.ptr.inputQueued;
      }
    } done{a};
    if (before) (void)a.sendInput(*before);
    fn(a);
  });
}

void App::moveFlusher(clientPtr c) {
  base::Clock& tick = ptr.clock ? *ptr.clock : base::systemClock();
  const std::stop_token end = base::taskStopToken();  // the program's end
  for (;;) {
    (void)tick.sleep(kMoveFlushEvery);
    bool allowed;
    {
      std::lock_guard lk(mu);
      if (cli != c || end.stop_requested()) return;  // disconnected, replaced or reconnected, or the end
      allowed = control;
    }
    wire::Msg m;
    {
      std::lock_guard lk(ptr.moveMu);
      // A key or a button queued before this position goes out first.
      if (!ptr.mvPending || ptr.inputQueued > 0) continue;
      ptr.mvPending = false;
      m.X = ptr.mvX;
      m.Y = ptr.mvY;
    }
    // Without input rights the position is taken and forgotten, so a grant
    // that comes later does not send a stale one.
    if (!allowed) continue;
    m.Kind = "move";
    (void)c->sendCtrl(m);
  }
}

void App::releaseHeld() {
  double x, y;
  {
    std::lock_guard lk(ptr.moveMu);
    x = ptr.mvX;
    y = ptr.mvY;
  }
  std::vector<wire::Msg> ups;
  {
    std::lock_guard lk(mu);
    if (!control) {
      // Input rights gone: what the host was told is held is forgotten; no
      // up goes to a machine that no longer takes input from here.
      heldAtHost = {};
      return;
    }
    ups = heldAtHost.ups(x, y);
  }
  // Each up as the record then stands: the end of the session may have let
  // go of them meanwhile.
  for (const auto& up : ups) (void)sendInputAsHeld(up);
}

std::vector<std::string> App::notHeldAtHost(std::vector<std::string> codes) {
  std::lock_guard lk(mu);
  std::erase_if(codes, [&](const std::string& code) { return heldAtHost.holdsKey(code); });
  return codes;
}

bool App::sendKey(std::string_view code, bool down) {
  if (code.empty()) return false;  // a key without a code is never sent
  return sendInput(keyMsg(code, down));
}

bool App::sendKeyAsHeld(std::string_view code, bool down) {
  if (code.empty()) return false;
  return sendInputAsHeld(keyMsg(code, down));
}

void App::sendShortcut(std::string_view code, const std::vector<std::string>& modifiers) {
  for (const auto& mcode : modifiers) (void)sendKey(mcode, true);
  (void)sendKey(code, true);
  (void)sendKey(code, false);
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) (void)sendKey(*it, false);
}

void App::sendWinKey() {
  (void)sendKey("MetaLeft", true);
  (void)sendKey("MetaLeft", false);
}

void App::sendCAD() {
  wire::Msg m;
  m.Kind = "cad";
  (void)sendInput(m);
}

bool App::sendQuality(int value) { return sendCtrlOK(valueMsg("quality", value)); }

bool App::sendColors(int value) { return sendCtrlOK(valueMsg("colors", value)); }

}  // namespace viewerapp
