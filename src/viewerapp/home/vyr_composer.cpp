// The new key composer's operations on the Home model: each asks the host
// component on a task of its own and takes the lock only to store.
#include <algorithm>
#include <mutex>
#include <optional>

#include "base/strings.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/home/vyr_home_state.hpp"

namespace viewerapp {

namespace {

constexpr std::size_t kReplyCap = 512;  // of a folder choice or a creation

// What the link's failure says, in the Home's own words and the user's
// language: what holds the Host's port, or what became of the call.
std::string linkText(const apiFailure& e) { return std::string(uitext::T(failureNote(e))); }

// GET or POST "/api/capsentence", decoded whatever the status. The reply is
// decoded over base, so only the members the reply has change. The failure
// in words: the link's, or the decoder's as it stands.
std::optional<std::string> readComposer(const apiResult<net::HttpResponse>& r, vyrComposer& out) {
  if (!r) return linkText(r.error());
  if (auto st = decodeBody(*r, out); !st) return base::displaySafe(st.error().message());
  return std::nullopt;
}

// A refused folder choice or creation: the host's own words, else the
// status line.
std::string refusal(const net::HttpResponse& r) {
  std::string t = base::displaySafe(base::trimSpace(bodyText(r)));
  if (t.empty()) t = std::string(uitext::T("the host refused: ")) + r.status;
  return t;
}

std::string failText(std::string_view prefix, const std::string& why) { return std::string(uitext::T(prefix)) + why; }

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
                                     : base::Result<base::Json>(base::Json());
    {
      std::unique_lock lk(mu);
      vyrComposer v = comp;
      std::optional<std::string> why;
      if (!r) {
        why = linkText(r.error());
      } else if (base::Status st = doc ? base::JsonReader::decodeValue("", *doc, v) : base::Status(std::unexpected(doc.error()));
                 !st) {
        why = base::displaySafe(st.error().message());
      }
      const bool mine = compErrFor(n);
      if (mine) compLinkError(!r && reachedNoHost(r.error()));
      if (why) {
        if (mine) comp.Err = failText("could not ask this machine what a new key should open: ", *why);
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
      const auto why = readComposer(r, v);
      const bool mine = compErrFor(n);
      if (mine) compLinkError(!r && reachedNoHost(r.error()));
      if (why) {
        if (mine) comp.Err = failText("could not generate a number: ", *why);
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
    const auto why = readComposer(r, v);
    {
      std::unique_lock lk(mu);
      if (seq < comp.Seq) return;  // a later change of the set, or a new opening, owns the panel
      const bool mine = compErrFor(n);
      if (mine) compLinkError(!r && reachedNoHost(r.error()));
      if (why) {
        if (mine) comp.Err = failText("could not read back what this key would open: ", *why);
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
        writeOutcome& o = outcome(outcomeAt::keys);
        o.err.clear();
        o.note = "Key created. Give the number to the person who needs it — it is not shown again.";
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
    if (readComposer(r, v)) return;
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
