// The file-system requests to the host: each call takes the next id of the
// session, leaves a one-entry reply slot under it, sends the request on the
// connection of the moment and waits for the answer, the time limit or the
// loss of that connection, whichever comes first. The slot goes away with
// the call on every path, so a late answer finds nothing and is dropped.
#include "viewerapp/files/fsxclient.hpp"

#include "base/bytes.hpp"
#include "base/strings.hpp"
#include "base/scope.hpp"
#include "base/tasks.hpp"
#include "dbg/quiet.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/files/dirlist.hpp"
#include "viewerapp/session/ctrl_read.hpp"
#include "viewerapp/session/model.hpp"
#include "wire/keep.hpp"

namespace viewerapp {

namespace {

// One stamp per diagnostic line, for the whole process.
std::atomic<std::int64_t> sayRefused{0};
std::atomic<std::int64_t> sayLost{0};
std::atomic<std::int64_t> sayTimeout{0};

base::Error fsxError(std::string_view text, base::Code code = base::Code::Other) {
  return base::Error(code, std::string(text));
}

// The most bytes of big answers waiting to be read: as many as a few
// answers of the largest folder an answer may hold. Calls are made by this
// viewer, a few at a time, so a host that answers them does not come near
// it; a host that sends answers nobody asked for does not fill memory.
constexpr std::size_t kFsxAnswerQueueBytes = std::size_t(128) << 20;

// A time on the session clock as fsxAnswerProgress holds it.
std::int64_t progressStamp(base::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::atomic<std::int64_t> sayUnasked{0};
std::atomic<std::int64_t> sayQueueFull{0};
std::atomic<std::int64_t> sayUnreadable{0};

}  // namespace

bool fsxSayNow(std::atomic<std::int64_t>& stamp, base::WallTime now) {
  const std::int64_t t = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::int64_t last = stamp.load();
  if (last != 0 && t - last < std::int64_t(1'000'000'000)) return false;
  return stamp.compare_exchange_strong(last, t);
}

int App::fsxPending() {
  std::lock_guard lk(files.fsxMu);
  return static_cast<int>(files.fsxWaiters.size());
}

base::Result<wire::Msg> App::fsxCall(wire::Msg req) {
  clientPtr c;
  connState st;
  {
    std::lock_guard lk(mu);
    c = cli;
    st = state;
  }
  if (!c || st != stConnected) {
    if (fsxSayNow(sayRefused, clock().wallNow()))
      dbg::Quiet("drive: request refused — no accepted session ({} call(s) pending)", fsxPending());
    return std::unexpected(c ? fsxError(kErrNotAccepted, base::Code::Refused)
                             : fsxError(kErrNotConnected, base::Code::Closed));
  }

  // The call's time runs from the moment it is listed as waiting, so
  // whoever sees it waiting knows when it will give up.
  const base::TimePoint deadline = clock().now() + kFsxLimit;
  std::int64_t id;
  auto slot = std::make_shared<fsxReply>(1);
  {
    std::lock_guard lk(files.fsxMu);
    id = ++files.fsxSeq;
    files.fsxWaiters[id] = slot;
  }
  auto drop = base::defer([&] {
    std::lock_guard lk(files.fsxMu);
    auto it = files.fsxWaiters.find(id);
    if (it != files.fsxWaiters.end() && it->second == slot) files.fsxWaiters.erase(it);
  });

  req.ID = id;
  if (auto sent = c->sendCtrl(req); !sent) return std::unexpected(sent.error());

  for (;;) {
    std::optional<fsxAnswer> answer;
    const auto got = slot->recvFor(answer, kFsxTick);
    if (got == base::ChanStatus::Ok) return std::move(*answer);
    bool same;
    {
      std::lock_guard lk(mu);
      same = cli == c;
    }
    if (!same || got == base::ChanStatus::Closed) {
      if (fsxSayNow(sayLost, clock().wallNow()))
        dbg::Quiet("drive: connection lost with {} call(s) pending — failing them now", fsxPending());
      return std::unexpected(fsxError(kErrSessionDropped, base::Code::Closed));
    }
    if (clock().now() >= deadline) {
      if (fsxSayNow(sayTimeout, clock().wallNow()))
        dbg::Quiet("drive: call timed out on a live link after {} (kind {})", shortDuration(kFsxLimit.count()),
                   req.Kind);
      return std::unexpected(fsxError(kErrFsxTimeout, base::Code::Timeout));
    }
  }
}

void App::answerFsxCall(std::int64_t id, base::Result<wire::Msg> answer) {
  {
    std::lock_guard lk(files.fsxMu);
    auto it = files.fsxWaiters.find(id);
    if (it != files.fsxWaiters.end()) {
      (void)it->second->trySend(std::move(answer));
      return;
    }
  }
  // Late (its call gave up) or never asked for.
  if (fsxSayNow(sayUnasked, clock().wallNow()))
    dbg::Quiet("fsx: an answer of the host's for call {} that no call waits for — dropped", id);
}

bool App::takeBigFsxReply(wire::MsgText& json) {
  const std::size_t size = json.size();
  bool start = false;
  {
    std::lock_guard lk(files.fsxMu);
    if (files.fsxWaiters.empty()) {
      if (fsxSayNow(sayUnasked, clock().wallNow()))
        dbg::Quiet("fsx: a big answer of the host's ({} bytes) while no call waits — dropped unread", size);
      return true;
    }
    if (files.fsxBigBytes + size > kFsxAnswerQueueBytes) {
      if (fsxSayNow(sayQueueFull, clock().wallNow()))
        dbg::Quiet("fsx: a big answer of the host's ({} bytes) while {} bytes of answers wait to be read — dropped "
                   "unread",
                   size, files.fsxBigBytes);
      return true;
    }
    files.fsxBig.push_back({linkEnds.load(), std::move(json)});
    files.fsxBigBytes += size;
    start = !std::exchange(files.fsxBigRunning, true);
  }
  files.fsxAnswerProgress.store(progressStamp(clock().now()));
  if (start) background([](App& a) { a.runFsxAnswers(); }, "fsx answers");
  return true;
}

void App::runFsxAnswers() {
  for (;;) {
    FileSession::bigAnswer job;
    {
      std::lock_guard lk(files.fsxMu);
      if (files.fsxBig.empty()) {
        files.fsxBigRunning = false;
        return;
      }
      job = std::move(files.fsxBig.front());
      files.fsxBig.pop_front();
      files.fsxBigBytes -= std::min(files.fsxBigBytes, job.json.size());
    }
    // Read as one answer that comes small is, its progress marked as it
    // goes; given up once the link it came over has ended (its calls have
    // failed by then) or the program ends.
    auto gone = [&] {
      files.fsxAnswerProgress.store(progressStamp(clock().now()));
      return linkEnds.load() != job.ends || base::taskStopToken().stop_requested();
    };
    if (gone()) continue;
    wire::Msg partial;
    const wire::Keep keep = ctrlKeepOf("fsx-r");
    auto k = readCtrl(job.json.view(), gone, &keep, &partial);
    if (!k) {
      if (!k.error().is(base::Code::Canceled)) {
        ctrlRefused.note(job.json.view(), k.error());
        fsxAnswerUnreadable(k.error(), partial);
      }
      continue;
    }
    job.json = {};
    answerFsxCall(k->msg.ID, std::move(k->msg));
  }
}

void App::fsxAnswerUnreadable(const base::Error& why, const wire::Msg& partial) {
  // The failure reaches its call where the reading found which call it
  // answers; otherwise that call waits out its time.
  if (partial.ID != 0) {
    answerFsxCall(partial.ID, std::unexpected(why.wrap("the host's answer could not be read")));
    return;
  }
  if (fsxSayNow(sayUnreadable, clock().wallNow()))
    dbg::Quiet("fsx: an answer of the host's could not be read, nor which call it answers: {}", why.message());
}

namespace {

// The answer's own failure, as an error with exactly its text.
base::Status answerStatus(const base::Result<wire::Msg>& r) {
  if (!r) return std::unexpected(r.error());
  if (!r->Error.empty()) return std::unexpected(base::Error(r->Error));
  return {};
}

wire::Msg request(std::string_view kind, std::string_view path) {
  wire::Msg m;
  m.Kind = std::string(kind);
  m.Path = std::string(path);
  return m;
}

}  // namespace

base::Result<fsxStatInfo> App::fsxStatTimed(std::string_view path) {
  auto r = fsxCall(request("fsx-stat", path));
  if (auto st = answerStatus(r); !st) return std::unexpected(st.error());
  return fsxStatInfo{r->Exists, r->IsDir, r->Size, r->Mtime};
}

base::Result<fsxFsInfo> App::fsxStatfs(std::string_view path) {
  auto r = fsxCall(request("fsx-statfs", path));
  if (auto st = answerStatus(r); !st) return std::unexpected(st.error());
  return fsxFsInfo{r->Total, r->Free};
}

base::Result<std::vector<wire::DirEntry>> App::fsxReaddir(std::string_view path) {
  auto r = fsxCall(request("fsx-readdir", path));
  if (!r && wire::listOverCap(r.error())) {
    dbg::Quiet("fsx: readdir {}: {}", base::displaySafe(path), r.error().message());
    return base::fail(base::Code::TooLarge,
                      uitext::FillGrouped(uitext::T("the folder holds more than %d items, more than one answer may bring"),
                                          {std::int64_t(kMaxFolderEntries)}));
  }
  if (auto st = answerStatus(r); !st) return std::unexpected(st.error());
  return std::move(r->Entries);
}

base::Result<base::Bytes> App::fsxRead(std::string_view path, std::int64_t offset, std::int64_t length) {
  wire::Msg m = request("fsx-read", path);
  m.Offset = offset;
  m.Length = length;
  auto r = fsxCall(std::move(m));
  if (auto st = answerStatus(r); !st) return std::unexpected(st.error());
  auto data = base::base64Decode(r->Data);
  if (!data) return std::unexpected(base::Error(base::Code::Invalid, "fsx-read: the answer's data is not valid Base64"));
  return std::move(*data);
}

base::Result<std::int64_t> App::fsxWrite(std::string_view path, std::int64_t offset, base::ByteView data) {
  wire::Msg m = request("fsx-write", path);
  m.Offset = offset;
  m.Data = base::base64Encode(data);
  auto r = fsxCall(std::move(m));
  if (auto st = answerStatus(r); !st) return std::unexpected(st.error());
  return r->N;
}

base::Status App::fsxErr(wire::Msg req) { return answerStatus(fsxCall(std::move(req))); }

base::Status App::fsxCreate(std::string_view path) { return fsxErr(request("fsx-create", path)); }
base::Status App::fsxUnlink(std::string_view path) { return fsxErr(request("fsx-unlink", path)); }
base::Status App::fsxMkdir(std::string_view path) { return fsxErr(request("fsx-mkdir", path)); }
base::Status App::fsxRmdir(std::string_view path) { return fsxErr(request("fsx-rmdir", path)); }

}  // namespace viewerapp
