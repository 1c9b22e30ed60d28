#pragma once
// One update check: fetch the manifest, verify its signature, compare the
// versions, download the program file and verify its digest. Only a
// program file that passed both checks ever leaves this function.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "net/tls.hpp"
#include "selfupdate/manifest.hpp"

namespace selfupdate {

// The most manifest bytes read; a longer body is cut there.
inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;

// The HTTP client an update check runs with.
struct HttpClient {
  // Limit of one manifest request (connect, answer and body). Downloads have
  // no overall limit, only the stall limit.
  base::Duration timeout = std::chrono::seconds(60);
  // Trusted CAs for https; null: the system's store.
  std::shared_ptr<const net::TlsRoots> roots;
  // Runs the download's stall timer; null: the system clock.
  base::Clock* clock = nullptr;
  // Bytes of the program file received so far, after every read that
  // brought data.
  std::function<void(std::size_t)> onProgress;
};

// A newer build that passed the checks.
struct Update {
  Manifest manifest;
  base::Bytes program;  // the verified program file
};

// nullopt: no newer version. Errors: "fetch manifest: %w", "manifest status
// %d", "read manifest: %w", "parse manifest: %w", "manifest signature
// invalid — refusing update" (checked before the versions are compared),
// the download's errors, "binary sha256 mismatch — refusing update".
base::Result<std::optional<Update>> Check(const HttpClient& client, std::string_view manifestURL,
                                          const PublicKey& publicKey, std::string_view currentVersion);

}  // namespace selfupdate
