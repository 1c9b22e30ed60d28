// The remote drive's file system answering the local system's requests
// from whatever the host replies: sizes, times, listings with hostile names,
// short and long reads, written counts that lie. The first part of the input
// scripts the host's answers, the rest the local requests.
#include <fcntl.h>
#include <linux/fs.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "fuzz/records.hpp"
#include "viewerapp/drive/drivefs.hpp"
#include "wire/msg.hpp"

namespace {

// Answers every call from the next scripted record.
class ScriptedHost : public viewerapp::driveCalls {
 public:
  explicit ScriptedHost(std::vector<base::Bytes> answers) : answers_(std::move(answers)) {}

  base::Result<viewerapp::fsxStatInfo> stat(std::string_view) override {
    auto a = next();
    if (!a) return base::fail("refused");
    viewerapp::fsxStatInfo s;
    // The flags are the low two bits of a big-endian value, so a long record supplies them from
    // byte 7 and a short one from its last byte: a lone 0x03 gives an existing directory with size
    // and mtime 0.
    s.exists = num(*a, 0) & 1;
    s.isdir = num(*a, 0) & 2;
    s.size = std::int64_t(num(*a, 1));
    s.mtime = std::int64_t(num(*a, 9));
    return s;
  }
  base::Result<viewerapp::fsxFsInfo> statfs(std::string_view) override {
    auto a = next();
    if (!a) return base::fail("refused");
    // Two unrelated numbers, so either may be negative or exceed the other.
    return viewerapp::fsxFsInfo{std::int64_t(num(*a, 0)), std::int64_t(num(*a, 8))};
  }
  base::Result<std::vector<wire::DirEntry>> readdir(std::string_view) override {
    auto a = next();
    if (!a) return base::fail("refused");
    auto m = wire::decode(base::asString(*a));
    if (!m) return base::fail("refused");
    return m->Entries;
  }
  base::Result<base::Bytes> read(std::string_view, std::int64_t, std::int64_t) override {
    auto a = next();
    if (!a) return base::fail("refused");
    return *a;  // any length, whatever was asked
  }
  base::Result<std::int64_t> write(std::string_view, std::int64_t, base::ByteView) override {
    auto a = next();
    if (!a) return base::fail("refused");
    return std::int64_t(num(*a, 0));
  }
  base::Status call(wire::Msg) override {
    auto a = next();
    // The empty test must precede the index. An even first byte accepts the call, an odd one
    // refuses it.
    if (!a || a->empty() || (*a)[0] & 1) return base::fail("refused");
    return {};
  }

 private:
  // Answers are used up in call order, whichever call asks; once they run out, every further call
  // is refused.
  std::optional<base::Bytes> next() {
    if (i_ >= answers_.size()) return std::nullopt;
    return answers_[i_++];
  }
  // Big-endian, stopping at the end of the record without padding: bytes 1, 2 read from 0 give
  // 258, and a start past the end gives 0.
  static std::uint64_t num(const base::Bytes& b, std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < 8 && at + k < b.size(); k++) v = v << 8 | b[at + k];
    return v;
  }
  std::vector<base::Bytes> answers_;
  std::size_t i_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto recs = fuzz::records(data, size, 96);
  // Records alternate: a local request, then the host's answer(s).
  std::vector<base::Bytes> answers, requests;
  // The answers form one queue, not pairs: a request that makes two host calls also takes the
  // answer meant for the next.
  for (std::size_t k = 0; k < recs.size(); k++) (k % 2 ? answers : requests).push_back(std::move(recs[k]));
  // Static, so its time carries over from one input to the next.
  static base::FakeClock clock;
  viewerapp::driveFS fs(std::make_shared<ScriptedHost>(std::move(answers)), "/srv/share", &clock);
  std::vector<std::uint8_t> buf(64 << 10);
  for (auto& r : requests) {
    if (r.empty()) continue;
    std::string path(reinterpret_cast<const char*>(r.data() + 1), r.size() - 1);
    struct stat st;
    struct statvfs sv;
    // The same byte also supplies offsets, lengths and flags: 17 picks case 7 and, having bit 16
    // set, Unlink, while 7 picks Rmdir.
    switch (r[0] % 10) {
      case 0:
        (void)fs.Getattr(path, &st);
        break;
      case 1:
        (void)fs.Readdir(path, [](const char* name, const struct stat*) {
          std::string_view n(name);
          if (n != "." && n != ".." && !viewerapp::driveNameOK(n)) __builtin_trap();
          return false;
        });
        break;
      case 2:
        // The return code is tested first because sv is uninitialised until a call fills it.
        if (fs.Statfs(path, &sv) == 0 && sv.f_bfree > sv.f_blocks) __builtin_trap();  // free over total
        break;
      case 3: {
        // The length is at least 1 and stays within buf: byte 13 asks for 1704 bytes at offset 13.
        int n = fs.Read(path, std::span(buf.data(), 1 + r[0] * 131u % buf.size()), r[0]);
        // Compared as int, so a negative result does not turn into a huge unsigned count and trap.
        if (n > int(1 + r[0] * 131u % buf.size())) __builtin_trap();
        break;
      }
      case 4: {
        std::size_t len = 1 + r[0] * 97u % buf.size();
        int n = fs.Write(path, base::ByteView(buf.data(), len), r[0]);
        if (n > int(len)) __builtin_trap();
        break;
      }
      case 5:
        (void)fs.Create(path);
        break;
      case 6:
        (void)fs.Truncate(path, r[0]);
        break;
      case 7:
        (void)(r[0] & 16 ? fs.Unlink(path) : fs.Rmdir(path));
        break;
      case 8:
        (void)fs.Mkdir(path);
        break;
      case 9:
        (void)fs.Rename(path, path + "-new", r[0] & 16 ? RENAME_NOREPLACE : 0);
        break;
    }
    // Time moves only here, between requests: byte 130 runs Getattr, then adds 700 ms.
    if (r[0] & 128) clock.advance(std::chrono::milliseconds(700));
  }
  return 0;
}
