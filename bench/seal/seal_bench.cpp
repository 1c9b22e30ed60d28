// What sealing costs on top of the cipher itself: Seal + Open of one record
// against the same AES-256-GCM work done straight through EVP on the same
// buffers, at screen-frame and file-chunk sizes; and what one handshake
// costs (the password stretching dominates).
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstring>
#include <thread>

#include "base/bytes.hpp"
#include "e2e/aead.hpp"
#include "e2e/handshake.hpp"
#include "e2e/settings.hpp"
#include "e2e/spake2.hpp"
#include "tests/e2e/links.hpp"

namespace {

using base::Bytes;

const std::uint8_t kChannel = 1;

Bytes payload(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(i * 131 + 7);
  return b;
}

// The reference: one keyed context per direction, nonce = 4 zero bytes and a
// counter, encrypt into the record buffer, decrypt it in place.
void BM_RawEVP(benchmark::State& st) {
  const std::size_t n = std::size_t(st.range(0));
  Bytes key(32, 0x33), pt = payload(n), rec(n + 28);
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  EVP_EncryptInit_ex(enc, aes, nullptr, key.data(), nullptr);
  EVP_DecryptInit_ex(dec, aes, nullptr, key.data(), nullptr);
  std::uint64_t ctr = 0;
  for (auto _ : st) {
    std::uint8_t* nonce = rec.data();
    std::memset(nonce, 0, 4);
    base::putU64BE(nonce + 4, ctr++);
    int len = 0;
    EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, nonce);
    EVP_EncryptUpdate(enc, nullptr, &len, &kChannel, 1);
    EVP_EncryptUpdate(enc, rec.data() + 12, &len, pt.data(), int(n));
    EVP_EncryptFinal_ex(enc, rec.data() + 12 + n, &len);
    EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_GCM_GET_TAG, 16, rec.data() + 12 + n);

    EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, nonce);
    EVP_DecryptUpdate(dec, nullptr, &len, &kChannel, 1);
    EVP_DecryptUpdate(dec, rec.data() + 12, &len, rec.data() + 12, int(n));
    EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_GCM_SET_TAG, 16, rec.data() + 12 + n);
    if (EVP_DecryptFinal_ex(dec, rec.data() + 12 + n, &len) != 1) st.SkipWithError("raw open failed");
    benchmark::DoNotOptimize(rec.data());
  }
  st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(n));
  EVP_CIPHER_free(aes);
  EVP_CIPHER_CTX_free(enc);
  EVP_CIPHER_CTX_free(dec);
}

// Sealer + Opener on the same buffers: sealInto the record buffer, open it
// in place. This is the path a client takes with a reused send buffer.
void BM_SealOpen(benchmark::State& st) {
  const std::size_t n = std::size_t(st.range(0));
  Bytes key(32, 0x33), pt = payload(n), rec(n + 28);
  auto s = e2e::NewSealer(key).value();
  auto o = e2e::NewOpener(key).value();
  for (auto _ : st) {
    if (!s.sealInto(pt, {&kChannel, 1}, rec)) st.SkipWithError("seal failed");
    if (!o.openInPlace(rec, {&kChannel, 1})) st.SkipWithError("open failed");
    benchmark::DoNotOptimize(rec.data());
  }
  st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(n));
}

// The client's send shape: channel byte, then the record appended to a
// buffer whose capacity is kept between messages.
void BM_SealAppendOpen(benchmark::State& st) {
  const std::size_t n = std::size_t(st.range(0));
  Bytes key(32, 0x33), pt = payload(n), msg;
  auto s = e2e::NewSealer(key).value();
  auto o = e2e::NewOpener(key).value();
  for (auto _ : st) {
    msg.clear();
    msg.push_back(kChannel);
    if (!s.sealAppend(pt, {msg.data(), 1}, msg)) st.SkipWithError("seal failed");
    if (!o.openInPlace(std::span<std::uint8_t>(msg).subspan(1), {msg.data(), 1})) st.SkipWithError("open failed");
    benchmark::DoNotOptimize(msg.data());
  }
  st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(n));
}

// The value-returning forms: a fresh buffer for every record and plaintext.
void BM_SealOpenAllocating(benchmark::State& st) {
  const std::size_t n = std::size_t(st.range(0));
  Bytes key(32, 0x33), pt = payload(n);
  auto s = e2e::NewSealer(key).value();
  auto o = e2e::NewOpener(key).value();
  for (auto _ : st) {
    auto rec = s.Seal(pt, {&kChannel, 1});
    auto back = o.Open(*rec, {&kChannel, 1});
    if (!back) st.SkipWithError("open failed");
    benchmark::DoNotOptimize(back->data());
  }
  st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(n));
}

#define SIZES Arg(1024)->Arg(16 * 1024)->Arg(128 * 1024)
BENCHMARK(BM_RawEVP)->SIZES;
BENCHMARK(BM_SealOpen)->SIZES;
BENCHMARK(BM_SealAppendOpen)->SIZES;
BENCHMARK(BM_SealOpenAllocating)->SIZES;

// One end's password stretching: 200,000 PBKDF2 iterations.
void BM_PasswordScalar(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(e2e::passwordScalar("123456", base::asBytes(e2e::kSalt)));
}
BENCHMARK(BM_PasswordScalar)->Unit(benchmark::kMillisecond);

// One end's point work without the stretching: message, shared point,
// transcript, confirmations and keys.
void BM_ExchangeWithoutStretching(benchmark::State& st) {
  Bytes w = e2e::passwordScalar("123456", base::asBytes(e2e::kSalt)).value();
  Bytes x(32, 0x11), y(32, 0x22);
  auto host = e2e::newPartyWithScalars(e2e::RoleHost, w, y).value();
  for (auto _ : st) {
    auto v = e2e::newPartyWithScalars(e2e::RoleViewer, w, x).value();
    auto s = v.Derive(host.Message()).value();
    benchmark::DoNotOptimize(s.Keys());
  }
}
BENCHMARK(BM_ExchangeWithoutStretching)->Unit(benchmark::kMicrosecond);

// A whole handshake, viewer and host on two threads over an in-memory pipe.
void BM_Handshake(benchmark::State& st) {
  for (auto _ : st) {
    auto [v, h] = e2etest::pipePair();
    base::Result<e2e::HostHandshake> hr = base::fail("not run");
    std::jthread host([&, hl = h.get()] { hr = e2e::handshakeHost(*hl, {"123456", nullptr}); });
    auto vr = e2e::handshakeE2E(*v, "123456");
    host.join();
    if (!vr || !hr) st.SkipWithError("handshake failed");
  }
}
BENCHMARK(BM_Handshake)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
