#pragma once
// The fixed values that the viewer and the host component share for the key
// exchange. Both ends must hold exactly these bytes or no session can be set
// up, so they never change without a matching change on the host side.
#include <array>
#include <string_view>

namespace e2e {

// Salt of the password stretching (PBKDF2-HMAC-SHA256).
inline constexpr std::string_view kSalt = "vyr-e2e-spake2-p256-salt";
inline constexpr int kPBKDF2Iterations = 200000;

// Party identities of the transcript: A is always the viewer, B the host.
inline constexpr std::string_view kViewerIdentity = "vyr-viewer";
inline constexpr std::string_view kHostIdentity = "vyr-host";

// HKDF info labels of the key schedule.
inline constexpr std::string_view kConfirmLabelA = "vyr-e2e confirm A";
inline constexpr std::string_view kConfirmLabelB = "vyr-e2e confirm B";
inline constexpr std::string_view kFingerprintLabel = "vyr-e2e fingerprint";
inline constexpr std::string_view kHostToViewerLabel = "vyr-e2e host->viewer";
inline constexpr std::string_view kViewerToHostLabel = "vyr-e2e viewer->host";
inline constexpr std::string_view kUpgradeLabel = "vyr-e2e upgrade v1";

// The sizes are part of the wire contract with the host component.
static_assert(kSalt.size() == 24);
static_assert(kViewerIdentity.size() == 10);
static_assert(kHostIdentity.size() == 8);
static_assert(kConfirmLabelA.size() == 17 && kConfirmLabelB.size() == 17);
static_assert(kFingerprintLabel.size() == 19);
static_assert(kHostToViewerLabel.size() == 20 && kViewerToHostLabel.size() == 20);
static_assert(kUpgradeLabel.size() == 18);

namespace detail {
inline constexpr std::array<std::string_view, 6> kLabels = {kConfirmLabelA,     kConfirmLabelB,     kFingerprintLabel,
                                                            kHostToViewerLabel, kViewerToHostLabel, kUpgradeLabel};
constexpr bool labelsDistinct() {
  for (std::size_t i = 0; i < kLabels.size(); ++i)
    for (std::size_t j = i + 1; j < kLabels.size(); ++j)
      if (kLabels[i] == kLabels[j]) return false;
  return true;
}
}  // namespace detail
// Distinct labels keep every derived key independent of the others.
static_assert(detail::labelsDistinct());

}  // namespace e2e
