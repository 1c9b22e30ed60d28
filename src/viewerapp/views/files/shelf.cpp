#include "viewerapp/views/files/shelf.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "base/strings.hpp"
#include "theme/home_palette.hpp"
#include "theme/palettes.hpp"
#include "transfer/localpath.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/files/shown_name.hpp"
#include "vyrkit/human_text.hpp"

namespace viewerapp {

namespace {

// Byte sums of many rows whose sizes a host reported: they stop at the
// largest count instead of wrapping.
std::int64_t satAdd(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                     : std::numeric_limits<std::int64_t>::min();
  return r;
}

std::string since(base::TimePoint now, base::TimePoint t) {
  return vyrkit::formatDur(std::chrono::duration_cast<std::chrono::nanoseconds>(now - t));
}

std::string perSecond(double rate) { return vyrkit::humanSize(wholeBytes(rate)) + "/s"; }

// The time that bytes take at rate, rounded by formatDur.
std::string eta(std::int64_t bytes, double rate) {
  return vyrkit::formatDur(vyrkit::durFromSeconds(double(bytes) / rate));
}

using uitext::T;

// A looked-up text as a string.
std::string inLanguage(std::string_view s) { return std::string(T(s)); }

constexpr std::string_view kHeldUnknown = "how much of it is on the remote machine is not known";
// An upload cancelled once every byte had been sent: while the host's
// answer is awaited, and once it kept the file.
constexpr std::string_view kLateWaiting =
    "Canceled after every byte was sent \u2014 the remote machine's answer says whether it kept the file.";
constexpr std::string_view kLateArrived =
    "The cancel came after every byte was sent: the file arrived on the remote machine.";
constexpr std::string_view kLateReplaced =
    "The cancel came after every byte was sent: the file replaced the one of that name on the remote machine.";
constexpr std::string_view kLateArrivedMaybeReplaced =
    "The cancel came after every byte was sent: the file arrived on the remote machine, in place of any file of "
    "that name there.";

std::string prioSuffix(int prio) {
  if (prio > 0) return inLanguage(" \u00b7 high");
  if (prio < 0) return inLanguage(" \u00b7 low");
  return {};
}

// Counts said one after the other ("3 done · 2 canceled"), each format
// looked up before it is filled, the counts grouped when asked; counts of
// 0 are left out.
std::string countsSaid(std::initializer_list<std::pair<const char*, std::int64_t>> counts, bool grouped) {
  std::string out;
  for (const auto& [format, n] : counts) {
    if (n <= 0) continue;
    if (!out.empty()) out += " \u00b7 ";
    out += grouped ? uitext::FillGrouped(T(format), {n}) : uitext::FillCounts(T(format), {n});
  }
  return out;
}

// The speed a row adds to its batch and the shelf: only a running row has
// one; an interrupted or waiting row keeps the speed of its last run only
// for that run.
double movingRate(const xferView& v) { return v.state == xsActive ? v.effRate() : 0; }

// A batch's name as the shelf shows it: the item's name (after the
// "Move · " of a move) as every view shows names.
std::string shownBatchName(std::string_view n) {
  constexpr std::string_view move = "Move \u00b7 ";
  if (n.starts_with(move)) return std::string(move) + shownName(n.substr(move.size()), base::kDisplayMaxChars);
  return shownName(n, base::kDisplayMaxChars);
}

}  // namespace

bool xferView::finished() const { return state == xsDone || state == xsError || state == xsCanceled; }

xferView xferViewOf(const xferPtr& row) {
  const xfer& x = *row;
  xferView v;
  // A row of an item the host listed without a name says so in words.
  v.name = shownRowName(x.name, base::kDisplayMaxChars);
  // Cut in its middle: the cause comes last ("open …/LLLL: file name too
  // long") and stays readable however long the path before it. A reason of
  // ours reads in the language (one put together was looked up where it was
  // made), whatever came from elsewhere as it is.
  v.errMsg = middleCut(base::displaySafe(T(x.err), std::string_view::npos), base::kDisplayMaxChars);
  v.state = x.state;
  v.dir = x.dir;
  v.batch = x.batch;
  v.batchName = shownBatchName(x.batchName);
  v.done = x.done;
  v.size = x.size;
  v.rate = x.rate;
  v.rateSmooth = x.rateSmooth;
  v.startAt = x.startAt;
  v.dur = x.dur.value_or(base::Duration{});
  v.verified = x.verified;
  v.prio = x.prio;
  v.resumable = x.resumable;
  v.resumedFrom = x.resumedFrom;
  v.resumeNote = base::displaySafe(x.resumeNote);
  if (!x.clashName.empty())
    v.clashNote = uitext::FillTexts(
        T("Saved as %s \u2014 another file of this download also comes out as %s on this computer."),
        {shownName(transfer::baseName(x.localPath), base::kDisplayMaxChars),
         shownName(x.clashName, base::kDisplayMaxChars)});
  else if (x.dir == xferDown && x.state != xsError && x.state != xsCanceled && !x.localPath.empty() &&
           transfer::baseName(x.localPath) != x.name)
    // Saved under another name than the host's: a name made safe for this
    // disk, or a free name that keep both gave. (A row that saved nothing
    // says nothing of it.)
    v.clashNote = uitext::FillTexts(T("Saved as %s on this computer."),
                                    {shownName(transfer::baseName(x.localPath), base::kDisplayMaxChars)});
  v.overwrite = x.overwrite;
  v.heldUnknown = x.dir == xferUp && x.heldUnsure && (x.state == xsQueued || x.state == xsError || x.state == xsCanceled);
  v.cancelLate = x.cancelLate;
  v.destHeld = x.destHeld;
  v.ptr = row;
  return v;
}

std::vector<xferView> xferViewsOf(std::span<const xferPtr> rows) {
  std::vector<xferView> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(xferViewOf(r));
  return out;
}

std::int64_t wholeBytes(double r) {
  if (!(r > 0)) return 0;
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(r);
}

std::vector<xferGroup> groupXfers(std::span<const xferView> views, std::span<const batchTally> tallies) {
  std::vector<xferGroup> groups;
  std::unordered_map<std::int64_t, std::size_t> at;
  for (const xferView& v : views) {
    xferGroup* g;
    const auto it = v.batch != 0 ? at.find(v.batch) : at.end();
    if (it != at.end()) {
      g = &groups[it->second];
      if (g->name.empty()) g->name = v.batchName;
    } else {
      if (v.batch != 0) at.emplace(v.batch, groups.size());
      g = &groups.emplace_back();
      g->batch = v.batch;
      g->name = v.batchName;
    }
    g->rows.push_back(&v);
    if (v.state == xsDone) {
      ++g->doneCount;
      if (!v.verified) g->verified = false;
    } else if (v.state == xsError) {
      ++g->failed;
    } else if (v.state == xsCanceled) {
      ++g->canceled;
    } else {
      ++g->remaining;
      if (v.state == xsQueued && v.resumable) ++g->interrupted;
      g->rate += movingRate(v);
    }
    if (v.size > 0 && v.state != xsCanceled) {
      g->bytesTotal = satAdd(g->bytesTotal, v.size);
      g->bytesDone = satAdd(g->bytesDone, std::min(v.done, v.size));
    }
  }
  // A batch's files that are not among the rows count with it. A batch
  // with no row in the list shows only while it is still being queued (a
  // click opened it, its destination is being checked): it is the line
  // that says the click was taken, and STOP ALL stops it.
  for (const batchTally& t : tallies) {
    if (t.batch == 0) continue;
    auto it = at.find(t.batch);
    if (it == at.end()) {
      if (!t.queuing || t.offList() > 0) continue;
      it = at.emplace(t.batch, groups.size()).first;
      xferGroup& g = groups.emplace_back();
      g.batch = t.batch;
      g.name = shownBatchName(t.name);
    }
    xferGroup& g = groups[it->second];
    g.preparing = t.preparing;
    g.items = t.items;
    g.notListed = t.notListed;
    g.offList += t.offList();
    g.doneCount += int(t.done);
    g.failed += int(t.failed);
    g.canceled += t.canceled;
    g.skipped += t.skipped;
    g.remaining += int(t.waiting);
    if (t.unverified > 0) g.verified = false;
    g.bytesTotal = satAdd(g.bytesTotal, satAdd(t.bytesTotal, t.waitingBytes));
    g.bytesDone = satAdd(g.bytesDone, t.bytesDone);
  }
  return groups;
}

bool xfersBusy(std::span<const xferView> views, std::span<const batchTally> tallies) {
  return std::any_of(views.begin(), views.end(), [](const xferView& v) { return !v.finished(); }) ||
         std::any_of(tallies.begin(), tallies.end(), [](const batchTally& t) { return t.waiting > 0 || t.queuing; });
}

std::vector<shelfLine> flattenShelf(std::span<const xferGroup> groups, const std::map<std::int64_t, bool>& openBatches) {
  std::vector<shelfLine> lines;
  for (auto g = groups.rbegin(); g != groups.rend(); ++g) {
    if (g->rows.size() == 1 && g->offList == 0 && g->notListed == 0) {
      lines.push_back({nullptr, g->rows.front(), false});
      continue;
    }
    lines.push_back({&*g, nullptr, false});
    const auto open = openBatches.find(g->batch);
    if (open == openBatches.end() || !open->second) continue;
    for (auto r = g->rows.rbegin(); r != g->rows.rend(); ++r) lines.push_back({nullptr, *r, true});
  }
  return lines;
}

gui::Color inkColor(xferInk ink) {
  const theme::ViewerPalette& p = theme::viewerPalette();
  switch (ink) {
    case xferInk::text: return p.text;
    case xferInk::muted: return p.muted;
    case xferInk::accent: return p.accent;
    case xferInk::ok: return p.ok;
    case xferInk::danger: return p.danger;
    case xferInk::gold: return theme::vyrGold;
  }
  return p.text;
}

std::string xferHead(const xferView& v) {
  const bool down = v.dir == xferDown;
  if (v.size > 0)
    return uitext::FillTexts(T(down ? "%s of %s on this computer" : "%s of %s on the remote machine"),
                             {vyrkit::humanSize(v.done), vyrkit::humanSize(v.size)});
  return uitext::FillTexts(T(down ? "%s on this computer" : "%s on the remote machine"), {vyrkit::humanSize(v.done)});
}

xferRowText xferRowLines(const xferView& v, base::TimePoint now) {
  xferRowText t;
  // A count past the size (a host that sent more than it said, or a size
  // that shrank) never shows more than all of it.
  t.progress = v.size < 1 ? 0.f : float(std::clamp(double(v.done) / double(v.size), 0.0, 1.0));
  const double rate = v.effRate();
  if (v.state == xsDone && v.cancelLate) {
    // Its cancel came too late to stop it: the row says what happened on
    // the remote machine, not what was asked.
    t.status = inLanguage(v.destHeld > 0 ? "replaced" : "arrived");
    t.note = inLanguage(v.destHeld > 0 ? kLateReplaced : v.destHeld == 0 ? kLateArrived : kLateArrivedMaybeReplaced);
    t.progress = 1;
    t.statusInk = t.barInk = xferInk::gold;
  } else if (v.state == xsDone) {
    t.status = inLanguage(v.verified ? "verified" : "done");
    if (v.dur > base::Duration::zero())
      t.status += uitext::FillTexts(
          T("  \u00b7  in %s"), {vyrkit::formatDur(std::chrono::duration_cast<std::chrono::nanoseconds>(v.dur))});
    if (v.resumedFrom > 0)
      t.detail = uitext::FillTexts(T("continued from %s \u2014 only the rest was transferred"),
                                   {vyrkit::humanSize(v.resumedFrom)});
    t.note = v.resumeNote;
    t.progress = 1;
    t.statusInk = t.barInk = xferInk::ok;
  } else if (v.state == xsError) {
    // The reason has a line of its own: beside the name it would squeeze
    // the name to nothing.
    t.status = inLanguage("failed");
    t.reason = v.errMsg;
    if (v.heldUnknown) {
      t.detail = inLanguage(kHeldUnknown);
    } else if (v.resumable && v.done > 0 && (v.dir == xferDown || v.overwrite)) {
      t.detail = xferHead(v);
      t.note = inLanguage("Those bytes are a valid start \u2014 run this transfer again and it continues from there.");
    }
    t.statusInk = t.barInk = xferInk::danger;
  } else if (v.state == xsActive) {
    if (v.size > 0) t.status = std::to_string(int(t.progress * 100.0f)) + "%";
    if (rate > 0) {
      if (!t.status.empty()) t.status += "  \u00b7  ";
      t.status += perSecond(rate);
    }
    t.detail = vyrkit::humanSize(v.done);
    if (v.size >= 1) t.detail += " / " + vyrkit::humanSize(v.size);
    if (v.startAt) t.detail += uitext::FillTexts(T("  \u00b7  %s elapsed"), {since(now, *v.startAt)});
    if (rate > 0 && v.done < v.size) t.detail += uitext::FillTexts(T("  \u00b7  ~%s left"), {eta(v.size - v.done, rate)});
    if (v.resumedFrom > 0)
      t.detail += uitext::FillTexts(T("  \u00b7  continued from %s"), {vyrkit::humanSize(v.resumedFrom)});
    t.note = v.resumeNote;
    t.statusInk = xferInk::text;
  } else if (v.state == xsQueued && !v.resumable) {
    t.status = v.prio == 0 ? inLanguage("queued\u2026") : inLanguage("queued") + prioSuffix(v.prio);
    t.statusInk = v.prio > 0 ? xferInk::gold : xferInk::muted;
  } else if (v.state == xsQueued) {
    if (v.dir == xferUp && !v.overwrite) {
      t.note = inLanguage(
          "It starts again from the beginning when the link is back \u2014 a \"keep both\" copy cannot be continued.");
    } else if (v.heldUnknown) {
      // The bytes sent since the host last said what it holds may not have
      // reached it: the next run asks it.
      t.detail = inLanguage(kHeldUnknown);
      t.note = inLanguage("It continues from where it stopped when the link is back.");
    } else if (v.size < 1 || v.done < v.size) {
      if (v.done > 0) {
        t.detail = xferHead(v);
        t.note = inLanguage("It continues from there when the link is back \u2014 those bytes are not sent again.");
      } else {
        t.note = inLanguage("It continues from where it stopped when the link is back.");
      }
    } else {
      t.detail = inLanguage(v.dir == xferDown ? "every byte is already on this computer"
                                      : "every byte is already on the remote machine");
      t.note = inLanguage("It continues when the link is back, to confirm them with the remote machine.");
    }
    t.status = inLanguage("interrupted") + prioSuffix(v.prio);
    t.statusInk = v.prio > 0 ? xferInk::gold : xferInk::text;
  } else if (v.state == xsVerifying) {
    t.status = inLanguage("verifying\u2026");
    t.statusInk = xferInk::text;
    t.progress = 0.99f;
    if (v.cancelLate) t.note = inLanguage(kLateWaiting);
  } else if (v.state == xsCanceled) {
    t.status = inLanguage("canceled");
    // An upload's bytes on the remote machine, as it said (or that it is
    // not known), never the bytes that were only sent.
    if (v.heldUnknown)
      t.detail = inLanguage(kHeldUnknown);
    else if (v.dir == xferUp && v.done > 0)
      t.detail = xferHead(v);
  }
  if (t.note.empty()) t.note = v.clashNote;
  return t;
}

xferBatchText xferBatchStatus(const xferGroup& g) {
  xferBatchText t;
  const std::int64_t rows = std::int64_t(g.rows.size()) + g.offList;
  if (!g.name.empty())
    t.name = g.name;
  else if (rows == 0 && g.items > 0)
    t.name = uitext::FillGrouped(T("%d selected"), {g.items});
  else
    t.name = uitext::FillGrouped(T("%d files"), {rows});
  if (g.notListed > 0)
    t.note = uitext::FillGrouped(
        T("The folder holds %d more items that were not listed \u2014 they are not in this batch."),
        {g.notListed});
  if (rows == 0 && g.failed == 0) {
    // Nothing queued yet: its destination is being checked, or its
    // folders listed.
    t.status = std::string(uitext::T("checking\u2026"));
    t.statusInk = xferInk::muted;
    return t;
  }
  // How the batch ended so far beyond its done rows: a stop that left most
  // of it never tried, or items the user skipped, are said, never hidden
  // behind "verified".
  const std::string stopped = countsSaid({{"%d canceled", g.canceled}, {"%d skipped", g.skipped}}, true);
  if (g.failed > 0) {
    t.status = uitext::FillGrouped(T("%d failed"), {g.failed});
    if (!stopped.empty()) t.status += " \u00b7 " + stopped;
    t.statusInk = t.barInk = xferInk::danger;
  } else if (g.remaining > 0) {
    t.status = uitext::FillGrouped("%d / %d", {g.doneCount, rows});
    if (g.rate > 0) t.status += "  \u00b7  " + perSecond(g.rate);
    if (g.interrupted > 0) t.status += uitext::FillGrouped(T("  \u00b7  %d interrupted"), {g.interrupted});
    if (g.canceled > 0) t.status += uitext::FillGrouped(T("  \u00b7  %d canceled"), {g.canceled});
    if (g.skipped > 0) t.status += uitext::FillGrouped(T("  \u00b7  %d skipped"), {g.skipped});
    t.statusInk = xferInk::text;
  } else if (g.doneCount < 1) {
    t.status = g.skipped > 0 ? stopped : inLanguage("canceled");
    t.statusInk = xferInk::muted;
  } else if (!stopped.empty()) {
    // Partly done: what was done and what was not, neither verified nor
    // full.
    t.status = countsSaid({{"%d done", g.doneCount}}, true) + " \u00b7 " + stopped;
    t.statusInk = xferInk::muted;
  } else {
    t.status = inLanguage(g.verified ? "verified" : "done");
    t.statusInk = t.barInk = xferInk::ok;
  }
  const std::int64_t items = rows + g.skipped;
  if (g.failed == 0 && g.remaining == 0 && !stopped.empty())
    // The share of what was asked that was done: a stopped batch's bytes
    // count only the rows that ran.
    t.progress = items > 0 ? float(double(g.doneCount) / double(items)) : 0.f;
  else if (g.bytesTotal >= 1)
    t.progress = float(double(g.bytesDone) / double(g.bytesTotal));
  else
    t.progress = rows > 0 ? float(double(g.doneCount) / double(rows)) : 0.f;
  if (g.remaining == 0 && g.failed == 0 && g.doneCount > 0 && stopped.empty()) t.progress = 1;
  return t;
}

std::vector<std::pair<std::string, std::string>> shelfStats(std::span<const xferView> views, std::int64_t totalUp,
                                                            std::int64_t totalDown, base::TimePoint now,
                                                            std::span<const batchTally> tallies) {
  std::int64_t doneN = 0, left = 0, interrupted = 0, bytesLeft = 0;
  for (const batchTally& t : tallies) {
    doneN += t.done;
    left += t.waiting;
    bytesLeft = satAdd(bytesLeft, t.waitingBytes);
  }
  double rate = 0;
  std::optional<base::TimePoint> first;
  for (const xferView& v : views) {
    if (v.state == xsDone) {
      ++doneN;
      continue;
    }
    if (v.state == xsError || v.state == xsCanceled) continue;
    ++left;
    if (v.state == xsQueued && v.resumable) ++interrupted;
    if (v.size >= 1 && v.size - v.done >= 1) bytesLeft = satAdd(bytesLeft, v.size - v.done);
    rate += movingRate(v);
    if (v.startAt && (!first || *v.startAt < *first)) first = v.startAt;
  }
  std::vector<std::pair<std::string, std::string>> out;
  std::string files = uitext::FillGrouped(uitext::T("%d done \u00b7 %d left"), {doneN, left});
  if (interrupted > 0) files += uitext::FillGrouped(uitext::T(" \u00b7 %d interrupted"), {interrupted});
  out.emplace_back("FILES", std::move(files));
  std::string data = vyrkit::humanSize(satAdd(totalUp, totalDown)) + std::string(uitext::T(" moved"));
  if (bytesLeft >= 1) data += " \u00b7 " + vyrkit::humanSize(bytesLeft) + std::string(uitext::T(" left"));
  out.emplace_back("DATA", std::move(data));
  if (first) {
    std::string time = since(now, *first) + std::string(uitext::T(" elapsed"));
    if (rate > 0 && bytesLeft > 0) time += " \u00b7 ~" + eta(bytesLeft, rate) + std::string(uitext::T(" left"));
    out.emplace_back("TIME", std::move(time));
  }
  if (rate > 0) out.emplace_back("SPEED", perSecond(rate));
  return out;
}

std::string shelfSubtitle(std::span<const xferView> views, std::int64_t totalUp, std::int64_t totalDown,
                          std::span<const batchTally> tallies) {
  std::int64_t left = 0, bytesLeft = 0, offList = 0;
  // How the finished ones ended: a stop leaves most of a big batch never
  // tried, and the summary says so rather than counting them as gone.
  std::int64_t done = 0, failed = 0, canceled = 0, skipped = 0;
  for (const batchTally& t : tallies) {
    left += t.waiting;
    bytesLeft = satAdd(bytesLeft, t.waitingBytes);
    offList += t.offList();
    done += t.done;
    failed += t.failed;
    canceled += t.canceled;
    skipped += t.skipped;
  }
  double rate = 0;
  for (const xferView& v : views) {
    if (v.finished()) {
      if (v.state == xsDone) ++done;
      else if (v.state == xsError) ++failed;
      else ++canceled;
      continue;
    }
    ++left;
    if (v.size > 0 && v.size - v.done > 0) bytesLeft = satAdd(bytesLeft, v.size - v.done);
    rate += movingRate(v);
  }
  // Batches opened but with nothing queued yet are being checked.
  if (left == 0 && std::any_of(tallies.begin(), tallies.end(), [](const batchTally& t) { return t.preparing; }))
    return std::string(uitext::T("checking\u2026"));
  if (left == 0) {
    std::string ends;
    if (failed > 0 || canceled > 0 || skipped > 0)
      ends = countsSaid({{"%d done", done}, {"%d failed", failed}, {"%d canceled", canceled}, {"%d skipped", skipped}},
                        true);
    if (totalUp <= 0 && totalDown <= 0)
      return ends.empty() ? uitext::FillGrouped(uitext::T("%d in this session"), {std::int64_t(views.size()) + offList})
                          : ends;
    std::string s;
    if (totalUp > 0) s = "\u2191 " + vyrkit::humanSize(totalUp);
    if (totalDown > 0) {
      if (!s.empty()) s += " \u00b7 ";
      s += "\u2193 " + vyrkit::humanSize(totalDown);
    }
    s += std::string(uitext::T(" this session"));
    if (!ends.empty()) s += " \u00b7 " + ends;
    return s;
  }
  std::string s = uitext::FillGrouped(uitext::T("%d left"), {left});
  if (bytesLeft > 0) s += " \u00b7 " + vyrkit::humanSize(bytesLeft);
  if (rate > 0) {
    s += " \u00b7 " + perSecond(rate);
    if (bytesLeft > 0) s += " \u00b7 ~" + eta(bytesLeft, rate);
  }
  return s;
}

}  // namespace viewerapp
