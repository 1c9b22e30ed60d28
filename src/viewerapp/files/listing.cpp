// The remote pane's listings as they come from the host. A small one is
// shown by the read task that brought it; a big one (the listing of a
// folder of many thousands of files is megabytes of JSON) is taken off the
// read task as its text and decoded, cut to the listing cap and put in name
// order by a task of its own, so that the picture, the other control
// messages and the link's pings go on meanwhile. Listings are numbered as
// they arrive: a newer one makes an older one useless, so an older one
// still waiting is replaced, one being decoded gives up, and one that
// arrives late is not shown over a newer one. The end of the session it
// came over (a Disconnect, a closed tab, a dropped link) and the end of the
// program call its decoding off as well.
#include <algorithm>

#include "base/tasks.hpp"
#include "dbg/quiet.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/files/panes.hpp"
#include "viewerapp/session/ctrl_read.hpp"
#include "viewerapp/files/remotepath.hpp"
#include "viewerapp/files/shown_name.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/target.hpp"

namespace viewerapp {

namespace {

// Big listings waiting at most: a host that sends them faster than they
// are decoded loses the oldest, which a newer one answers anyway.
constexpr std::size_t kWaitingListings = 2;

// What an item's member holds, as the pane names it.
std::string_view memberWords(std::string_view member) {
  if (member == "size") return "size";
  if (member == "mtime") return "modification time";
  if (member == "created") return "creation time";
  if (member == "items") return "count of items";
  if (member == "dir") return "folder mark";
  if (member == "hidden") return "hidden mark";
  return {};
}

}  // namespace

std::string unreadableListingText(const base::Error& why) {
  using uitext::T;
  const std::string_view m = why.message();
  std::string reason;
  if (why.is(base::Code::TooLarge)) {
    reason = T("it is larger than the viewer reads");
  } else if (m.find("UTF-8") != std::string_view::npos) {
    reason = T("a name in it is not valid UTF-8 text");
  } else if (const auto at = m.find("entries["); at != std::string_view::npos) {
    // "entries[12].size: expected an integer, got string"
    std::string_view rest = m.substr(at);
    const auto dot = rest.find("].");
    const auto colon = rest.find(':');
    const std::string_view member =
        dot != std::string_view::npos && colon != std::string_view::npos && dot < colon
            ? rest.substr(dot + 2, colon - dot - 2)
            : std::string_view();
    const std::string_view words = memberWords(member);
    if (member == "name")
      reason = T("an item's name is not text");
    else if (member == "dir" || member == "hidden")
      reason = uitext::FillTexts(T("an item's %s is not yes or no"), {T(words)});
    else if (!words.empty())
      reason = uitext::FillTexts(T("an item's %s is not a usable number"), {T(words)});
    else
      reason = T("an item in it is not in the form the viewer reads");
  } else {
    reason = T("it is not in the form the viewer reads");
  }
  return uitext::FillTexts(T("The host's listing of this folder could not be read: %s."), {reason});
}

void App::showUnreadableListing(const wire::Msg& partial, const base::Error& why, std::int64_t arrival) {
  wire::Msg m;
  m.Kind = "fs-listing";
  // What the reading found of it before the fault: a host writes the
  // folder's path before its entries, its id after them.
  m.ID = partial.ID;
  m.Path = partial.Path;
  if (m.Path.empty()) {
    std::lock_guard lk(mu);
    m.Path = files.remoteAsked;
  }
  m.Parent = parentOfRemotePath(m.Path);
  m.Error = unreadableListingText(why);
  // Taken as a listing is, with no rows: the pane names the folder it
  // asked for and says it could not be read, neither the old folder's
  // crumbs and count nor a wait for an answer that came.
  showListing(m, dirList(), arrival);
}

bool App::takeBigListing(wire::MsgText& json) {
  // Which request it answers is known once it is read: it calls off the
  // reading of older ones as one the pane takes does.
  const std::int64_t arrival = noteListingArrival(0);
  std::uint64_t link;
  {
    std::lock_guard lk(mu);
    link = linksMade;
  }
  const std::uint64_t ends = linkEnds.load();
  bool start = false;
  {
    std::lock_guard lk(files.listingMu);
    files.listingWaiting.push_back({arrival, link, ends, std::move(json)});
    while (files.listingWaiting.size() > kWaitingListings) files.listingWaiting.pop_front();
    start = !std::exchange(files.listingRunning, true);
  }
  if (start) background([](App& a) { a.runListingJobs(); }, "big listing");
  return true;
}

std::int64_t App::noteListingArrival(std::int64_t id) {
  const std::int64_t arrival = ++files.listingArrived;
  // A listing the pane takes when it is read makes the older ones useless;
  // one that answers a request the pane no longer waits for does not.
  bool current;
  {
    std::lock_guard lk(mu);
    current = id == 0 || id == files.remoteSeq;
  }
  if (current) {
    std::int64_t newest = files.listingNewest.load();
    while (newest < arrival && !files.listingNewest.compare_exchange_weak(newest, arrival)) {
    }
  }
  return arrival;
}

bool App::listingUseless(std::int64_t arrival, std::int64_t id) {
  std::lock_guard lk(mu);
  return arrival < files.listingShown || (id != 0 && id != files.remoteSeq);
}

bool App::listingCalledOff(std::int64_t arrival, std::uint64_t link, std::uint64_t ends) {
  // The quick looks first, without a lock: the link it came over has ended,
  // a newer listing has come, or the program ends.
  if (linkEnds.load() != ends || files.listingNewest.load() > arrival) return true;
  if (base::taskStopToken().stop_requested()) return true;
  {
    // A move of the session to a direct path keeps it; a new link is
    // another session, which lists its folder anew.
    std::lock_guard lk(mu);
    if (!cli || linksMade != link) return true;
    return arrival < files.listingShown;
  }
}

void App::runListingJobs() {
  for (;;) {
    FileSession::bigListing job;
    {
      std::lock_guard lk(files.listingMu);
      if (files.listingWaiting.empty()) {
        files.listingRunning = false;
        return;
      }
      job = std::move(files.listingWaiting.front());
      files.listingWaiting.pop_front();
    }
    const std::int64_t arrival = job.arrival;
    auto calledOff = [&] { return listingCalledOff(arrival, job.link, job.ends); };
    if (calledOff()) continue;
    const wire::Keep keep = ctrlKeepOf("fs-listing");
    wire::Msg partial;
    auto l = readCtrl(job.json.view(), calledOff, &keep, &partial);
    if (!l) {
      if (l.error().code() == base::Code::Canceled) continue;
      dbg::Quiet("fs: a listing from the host could not be read: {}", l.error().message());
      showUnreadableListing(partial, l.error(), arrival);
      continue;
    }
    job.json = {};
    if (listingUseless(arrival, l->msg.ID)) continue;
    // Put in order with the same looks at what calls it off.
    auto entries = dirList::inNameOrder(std::exchange(l->msg.Entries, {}), l->more, calledOff);
    if (!entries || calledOff()) continue;
    showListing(l->msg, std::move(*entries), arrival);
  }
}

void App::handleFsListing(wire::Kept& k) {
  const std::int64_t arrival = noteListingArrival(k.msg.ID);
  showListing(k.msg, dirList::inNameOrder(std::exchange(k.msg.Entries, {}), k.more), arrival);
}

void App::showListing(const wire::Msg& m, dirList entries, std::int64_t arrival) {
  const std::size_t repeated = entries.repeated();
  bool save = false;
  dirList old;  // the listing replaced, freed after the lock is released
  {
    std::lock_guard lk(mu);
    auto& f = files;
    if (arrival < f.listingShown) return;
    bool taken;
    if (m.ID == f.remoteSeq)
      taken = true;
    else if (m.ID != 0)
      taken = false;
    else
      taken = f.remotePending || m.Path == f.remotePath;
    if (!taken) return;
    f.listingShown = arrival;
    f.remotePath = m.Path;
    f.remoteParent = m.Parent;
    if (!m.Error.empty() && m.Parent.empty() && !m.Path.empty()) f.remoteParent = parentOfRemotePath(m.Path);
    old = std::exchange(f.remoteEntries, std::move(entries));
    ++f.remoteListVer;
    f.remoteErr = m.Error;
    f.remotePending = false;
    if (m.Error.empty() && !m.Path.empty()) {
      prefs.RemotePaths[targetHost(host)] = m.Path;
      save = true;
    }
  }
  old.clear();
  if (repeated > 0)
    logf("listing of {}: the host listed an item without a name {} more time(s) \u2014 shown once",
         shownPath(m.Path, remoteSep(m.Path)), repeated);
  if (save) background([](App& a) { a.savePrefs(); });
  invalidate();
}

}  // namespace viewerapp
