/*
 * Takes an update from manifest to checked program bytes in one pass: fetch and parse the
 * manifest, verify its signature, compare the versions, download the program, compare its digest.
 * Each step returns early on failure, and the order matters: the URL and digest named by the
 * manifest are used only once the signature holds. An empty optional is a success with nothing to
 * install, which callers must tell apart from an error.
 */
#include "selfupdate/check.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "selfupdate/download.hpp"
#include "selfupdate/http_get.hpp"
#include "selfupdate/version.hpp"

namespace selfupdate {

namespace {

// GETs the manifest and returns at most kMaxManifestBytes of its body.
base::Result<std::string> fetchManifest(const HttpClient& client, std::string_view url) {
  // Taken once and shared by the dial and the later reads, so a slow step eats into one budget
  // instead of each step getting the full timeout.
  auto deadline = std::chrono::steady_clock::now() + client.timeout;
  HttpGet::Options ho;
  ho.roots = client.roots;
  ho.connectDeadline = deadline;
  auto get = HttpGet::send(url, ho);
  if (!get) return base::fail(get.error().wrap("fetch manifest"));
  HttpGet& req = **get;
  req.setDeadline(deadline);
  auto head = req.readHead();
  if (!head) return base::fail(head.error().wrap("fetch manifest"));
  if (head->statusCode != 200) {
    noteRedirect("update manifest", *head);
    return base::fail(base::Code::Refused, fmt::format("manifest status {}", head->statusCode));
  }
  std::string body;
  std::uint8_t buf[16 * 1024];
  while (body.size() < kMaxManifestBytes) {
    // The last read shrinks to the room left: with 60 KiB already in, want is 4 KiB instead of 16,
    // so body cannot pass the limit.
    std::size_t want = std::min(sizeof buf, kMaxManifestBytes - body.size());
    auto n = req.readBody(std::span(buf, want));
    if (!n) return base::fail(n.error().wrap("read manifest"));
    if (*n == 0) break;
    body.append(reinterpret_cast<const char*>(buf), *n);
  }
  return body;
}

}  // namespace

base::Result<std::optional<Update>> Check(const HttpClient& client, std::string_view manifestURL,
                                          const PublicKey& publicKey, std::string_view currentVersion) {
  auto body = fetchManifest(client, manifestURL);
  if (!body) return base::fail(body.error());
  Manifest m;
  if (auto st = base::decodeJson(*body, m); !st) return base::fail(st.error().wrap("parse manifest"));

  // The signature is checked before anything else is believed, so a badly
  // signed manifest is refused even when it names no newer version.
  if (!signatureValid(m, publicKey)) {
    return base::fail(base::Code::Refused, "manifest signature invalid \u2014 refusing update");
  }
  if (!VersionLess(currentVersion, m.Version)) return std::optional<Update>();

  DownloadOptions dl;
  dl.roots = client.roots;
  dl.clock = client.clock;
  dl.onProgress = client.onProgress;
  auto program = downloadProgressing(m.URL, kMaxProgramBytes, kStallTime, dl);
  if (!program) return base::fail(program.error());

  // SHA256 is part of the signed text, so a match ties these bytes to the signature. Letter case
  // is ignored because hex digits may be written either way.
  if (!base::equalFold(sha256Hex(*program), m.SHA256)) {
    return base::fail(base::Code::Refused, "binary sha256 mismatch \u2014 refusing update");
  }
  return std::optional<Update>(Update{std::move(m), std::move(*program)});
}

}  // namespace selfupdate
