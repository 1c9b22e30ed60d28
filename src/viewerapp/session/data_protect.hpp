#pragma once
// Keeps the key and token values of the viewer preferences protected at
// rest, in place of the per-user data protection of the operating system:
// each value is sealed with AES-256-GCM under a per-user key that lives in a
// file of its own beside the preferences (mode 0600), so the preferences
// file alone (a backup, a bug report, a shared screen) gives no key away.
//
// A sealed value is written as "vyrsec1:" followed by the standard base64 of
// nonce, cipher text and tag. Any other text is a value in the older plain
// form and reads as it stands; it is sealed at the next write.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace viewerapp {

inline constexpr std::string_view kSealedPrefix = "vyrsec1:";

// A value still in its sealed form after a read: its key could not open
// it (the key file is gone or another). Such a value is kept in the file,
// so nothing is lost, but it is never used as a key or a token.
inline bool stillSealed(std::string_view value) { return value.substr(0, kSealedPrefix.size()) == kSealedPrefix; }

// The key file that goes with a preferences file in `dir`.
std::filesystem::path protectKeyPath(const std::filesystem::path& dir);

// Seals and opens the values of one read or one write of the preferences;
// the per-user key is read at most once per object.
class sealedValues {
 public:
  explicit sealedValues(std::filesystem::path keyFile);
  ~sealedValues();
  sealedValues(const sealedValues&) = delete;
  sealedValues& operator=(const sealedValues&) = delete;

  // Seals a value for the file. `field` names the member the value belongs
  // to, so a value cannot be moved to another member unnoticed. The
  // per-user key is made on first use. Empty text stays empty, and text that
  // already has the sealed form is kept as it is (a value that could not be
  // opened travels back unchanged rather than sealed twice).
  base::Result<std::string> protect(std::string_view plain, std::string_view field);

  // Opens a value read from the file: a sealed value that opens gives its
  // plain text; anything else (plain form, or a sealed value whose key is
  // gone) is returned unchanged.
  std::string unprotect(std::string_view stored, std::string_view field);

 private:
  struct State;
  std::filesystem::path keyFile_;
  std::unique_ptr<State> st_;
};

}  // namespace viewerapp
