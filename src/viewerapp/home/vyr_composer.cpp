// The new key composer's operations on the Home model: each asks the host
// component on a task of its own and takes the lock only to store.
#include <algorithm>
#include <mutex>

#include "base/strings.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/home/vyr_home_state.hpp"

namespace viewerapp {

namespace {

constexpr std::size_t kReplyCap = 512;  // of a folder choice or a creation

// GET or POST "/api/capsentence", decoded whatever the status. The reply is
// decoded over base, so only the members the reply has change.
base::Status readComposer(const base::Result<net::HttpResponse>& r, vyrComposer& out) {
  if (!r) return std::unexpected(r.error());
  return decodeBody(*r, out);
}

// A refused folder choice or creation: the host's own words, else the
// status line.
std::string refusal(const net::HttpResponse& r) {
  std::string t = base::displaySafe(base::trimSpace(bodyText(r)));
  if (t.empty()) t = std::string(uitext::T("the host refused: ")) + r.status;
  return t;
}

// What the link's failure says: a port held by another user's program in
// the Home's own words and the user's language, any other failure as the
// link gives it.
std::string linkText(const base::Error& e) {
  if (const std::string_view held = heldNote(e); !held.empty()) return std::string(uitext::T(held));
  return base::displaySafe(e.message());
}

std::string failText(std::string_view prefix, const base::Error& e) {
  return std::string(uitext::T(prefix)) + linkText(e);
}

}  // namespace

void vyrHomeState::openComposer() {
  std::uint64_t n;
  {
    std::unique_lock lk(mu);
    n = compAsk();
  }
  go([this, n] {
    const localHostClient c(deps_.api.port, deps_.api.writeTimeout, deps_.api.owners);
    auto r = c.get("/api/capsentence");
    // Parsed before the lock is taken; only the members the reply has are
    // laid over the state under it.
    base::Result<base::Json> doc = r ? base::parseJson(bodyText(*r), base::JsonLimits{localHostClient::kMaxBody, 64})
                                     : base::Result<base::Json>(std::unexpected(r.error()));
    {
      std::unique_lock lk(mu);
      vyrComposer v = comp;
      base::Status st = doc ? base::JsonReader::decodeValue("", *doc, v) : base::Status(std::unexpected(doc.error()));
      const bool mine = compErrFor(n);
      if (mine) compLinkError(!r && reachedNoHost(r.error()));
      if (!st) {
        if (mine) comp.Err = failText("could not ask this machine what a new key should open: ", st.error());
      } else {
        v.Seq = comp.Seq + 1;
        v.PinSeq = comp.PinSeq + 1;
        v.Created = comp.Created;
        v.Busy = comp.Busy;
        v.Err = mine ? base::displaySafe(v.PinError) : comp.Err;
        comp = std::move(v);
      }
    }
    invalidate();
  });
}

void vyrHomeState::regenerate() {
  std::uint64_t n;
  {
    std::unique_lock lk(mu);
    n = compAsk();
  }
  go([this, n] {
    const localHostClient c(deps_.api.port, deps_.api.writeTimeout, deps_.api.owners);
    auto r = c.get("/api/capsentence");
    {
      std::unique_lock lk(mu);
      vyrComposer v;
      auto st = readComposer(r, v);
      const bool mine = compErrFor(n);
      if (mine) compLinkError(!r && reachedNoHost(r.error()));
      if (!st) {
        if (mine) comp.Err = failText("could not generate a number: ", st.error());
      } else {
        comp.Pin = v.Pin;
        ++comp.PinSeq;
        if (mine) comp.Err = base::displaySafe(v.PinError);
      }
    }
    invalidate();
  });
}

void vyrHomeState::composeCaps(std::vector<std::string> caps, std::string folder) {
  std::int64_t seq;
  std::uint64_t n;
  {
    std::unique_lock lk(mu);
    seq = ++comp.Seq;
    n = compAsk();
    comp.Caps = caps;
    comp.Folder = folder;
    // A new list: frame copies taken earlier keep the old one.
    std::vector<vyrCap> rows = comp.Rows;
    for (auto& row : rows) row.On = std::find(caps.begin(), caps.end(), row.Key) != caps.end();
    comp.Rows = std::move(rows);
  }
  invalidate();
  go([this, seq, n, caps = std::move(caps), folder = std::move(folder)] {
    const localHostClient c(deps_.api.port, deps_.api.writeTimeout, deps_.api.owners);
    base::OrderedJson body;
    body["caps"] = caps;
    body["folder"] = folder;
    auto r = c.send("POST", "/api/capsentence", body);
    vyrComposer v;
    auto st = readComposer(r, v);
    {
      std::unique_lock lk(mu);
      if (seq < comp.Seq) return;  // a later change of the set, or a new opening, owns the panel
      const bool mine = compErrFor(n);
      if (mine) compLinkError(!r && reachedNoHost(r.error()));
      if (!st) {
        if (mine) comp.Err = failText("could not read back what this key would open: ", st.error());
      } else {
        comp.Caps = std::move(v.Caps);
        comp.Folder = std::move(v.Folder);
        comp.Rows = std::move(v.Rows);
        comp.PresetName = std::move(v.PresetName);
        comp.Custom = std::move(v.Custom);
        comp.Sentence = std::move(v.Sentence);
        comp.Wide = v.Wide;
        if (mine) comp.Err.clear();
      }
    }
    invalidate();
  });
}

void vyrHomeState::pickComposerFolder(std::vector<std::string> caps) {
  std::uint64_t n;
  {
    std::unique_lock lk(mu);
    if (comp.Busy) return;
    comp.Busy = true;
    comp.Err.clear();
    n = compAsk();
  }
  invalidate();
  go([this, n, caps = std::move(caps)]() mutable {
    // The host's dialog waits for a person: the long limit.
    const localHostClient c(deps_.api.port, deps_.api.pickTimeout, deps_.api.owners);
    auto r = c.get("/api/folderpick", kReplyCap, true);
    std::string err;
    folderPickReply pick;
    if (!r) {
      err = linkText(r.error());
    } else if (r->statusCode < 200 || r->statusCode > 299) {
      err = refusal(*r);
    } else if (auto st = decodeBody(*r, pick); !st) {
      err = base::displaySafe(st.error().message());
    }
    {
      std::unique_lock lk(mu);
      comp.Busy = false;
      if (compErrFor(n) && !err.empty()) {
        comp.Err = err;
        compLinkError(!r && reachedNoHost(r.error()));
      }
    }
    invalidate();
    if (err.empty() && pick.Ok) composeCaps(std::move(caps), std::move(pick.Folder));
  });
}

void vyrHomeState::createKey(std::string name, std::string pin, std::vector<std::string> caps, std::int64_t days,
                             std::string folder, bool once, std::string until) {
  std::uint64_t n;
  {
    std::unique_lock lk(mu);
    if (comp.Busy) return;
    comp.Busy = true;
    comp.Err.clear();
    n = compAsk();
  }
  invalidate();
  // Members in alphabetical order of their keys.
  base::OrderedJson body;
  body["caps"] = std::move(caps);
  body["days"] = days;
  body["folder"] = std::move(folder);
  body["name"] = std::move(name);
  body["once"] = once;
  body["pin"] = std::move(pin);
  if (!until.empty()) body["until"] = std::move(until);
  writeAlone("POST /api/pins", [this, n, body = std::move(body)] {
    const localHostClient c(deps_.api.port, deps_.api.writeTimeout, deps_.api.owners);
    auto r = c.send("POST", "/api/pins", body, kReplyCap, true);
    std::string err;
    if (!r)
      err = linkText(r.error());
    else if (r->statusCode < 200 || r->statusCode > 299)
      err = refusal(*r);
    {
      std::unique_lock lk(mu);
      comp.Busy = false;
      if (compErrFor(n)) {
        comp.Err = err;
        compLinkError(!r && reachedNoHost(r.error()));
      }
      if (err.empty()) {
        ++comp.Created;
        actionErr.clear();
        actionNote = "Key created. Give the number to the person who needs it — it is not shown again.";
      }
    }
    invalidate();
    if (err.empty()) refreshAfterWrite();
  });
}

void vyrHomeState::fetchGrantWords() {
  go([this] {
    const localHostClient c(deps_.api.port, deps_.api.writeTimeout, deps_.api.owners);
    auto r = c.get("/api/capsentence");
    vyrComposer v;
    if (!readComposer(r, v)) return;
    {
      std::unique_lock lk(mu);
      comp.Levels = std::move(v.Levels);
      comp.Lives = std::move(v.Lives);
      if (comp.Custom.empty()) comp.Custom = std::move(v.Custom);
    }
    invalidate();
  });
}

}  // namespace viewerapp
