// The remote pane's listings as they come from the host. A small one is
// shown by the read task that brought it; a big one (the listing of a
// folder of many thousands of files is megabytes of JSON) is taken off the
// read task as its text and decoded, cut to the listing cap and put in name
// order by a task of its own, so that the picture, the other control
// messages and the link's pings go on meanwhile. Listings are numbered as
// they arrive: a newer one makes an older one useless, so an older one
// still waiting is replaced, one being decoded gives up, and one that
// arrives late is not shown over a newer one.
#include <algorithm>
#include <charconv>

#include "dbg/quiet.hpp"
#include "viewerapp/files/remotepath.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/target.hpp"

namespace viewerapp {

namespace {

// Big listings waiting at most: a host that sends them faster than they
// are decoded loses the oldest, which a newer one answers anyway.
constexpr std::size_t kWaitingListings = 2;

// The request number a listing answers (its "id"), read without decoding
// it; 0 when it has none (a host that does not number its answers).
std::int64_t listingID(std::string_view json) {
  const std::string_view v = wire::rawMember(json, "id");
  std::int64_t id = 0;
  if (v.empty() || std::from_chars(v.data(), v.data() + v.size(), id).ptr != v.data() + v.size()) return 0;
  return id;
}

}  // namespace

bool App::takeBigCtrl(std::string_view json) {
  const std::string kind = wire::kindOf(json);
  if (kind == "viewer-list") return takeBigViewerList(json);
  if (kind != "fs-listing") return false;
  const std::int64_t arrival = ++files.listingArrived;
  bool start = false;
  {
    std::lock_guard lk(files.listingMu);
    files.listingWaiting.emplace_back(arrival, std::string(json));
    while (files.listingWaiting.size() > kWaitingListings) files.listingWaiting.pop_front();
    start = !std::exchange(files.listingRunning, true);
  }
  if (start) background([](App& a) { a.runListingJobs(); }, "big listing");
  return true;
}

bool App::listingUseless(std::int64_t arrival, std::int64_t id) {
  std::lock_guard lk(mu);
  return arrival < files.listingShown || (id != 0 && id != files.remoteSeq);
}

void App::runListingJobs() {
  for (;;) {
    std::pair<std::int64_t, std::string> job;
    {
      std::lock_guard lk(files.listingMu);
      if (files.listingWaiting.empty()) {
        files.listingRunning = false;
        return;
      }
      job = std::move(files.listingWaiting.front());
      files.listingWaiting.pop_front();
    }
    const std::int64_t arrival = job.first;
    const std::int64_t id = listingID(job.second);
    if (listingUseless(arrival, id)) continue;
    auto l = wire::decodeListing(job.second, files.maxListed, [&] { return listingUseless(arrival, id); });
    std::string().swap(job.second);
    if (!l) {
      if (l.error().code() != base::Code::Canceled)
        dbg::Quiet("fs: a listing from the host was dropped: {}", l.error().message());
      continue;
    }
    dirList entries = dirList::inNameOrder(std::move(l->entries), l->more);
    showListing(l->msg, std::move(entries), arrival);
  }
}

void App::handleFsListingMsg(const wire::Msg& m) {
  const std::int64_t arrival = ++files.listingArrived;
  std::vector<wire::DirEntry> entries;
  std::size_t more = 0;
  if (m.Entries.size() > files.maxListed) {
    entries.assign(m.Entries.begin(), m.Entries.begin() + std::ptrdiff_t(files.maxListed));
    more = m.Entries.size() - files.maxListed;
  } else {
    entries = m.Entries;
  }
  showListing(m, dirList::inNameOrder(std::move(entries), more), arrival);
}

void App::showListing(const wire::Msg& m, dirList entries, std::int64_t arrival) {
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
  if (save) background([](App& a) { a.savePrefs(); });
  invalidate();
}

}  // namespace viewerapp
