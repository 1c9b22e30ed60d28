#include "viewerapp/session/data_protect.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "base/bytes.hpp"
#include "base/file.hpp"
#include "base/scope.hpp"
#include "base/strings.hpp"

namespace viewerapp {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeyLen = 32;
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;

using Key = std::array<std::uint8_t, kKeyLen>;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The key as it stands on disk; nullopt when there is none or it is not a
// key (wrong size, a link, not a regular file). Never made here.
std::optional<Key> readKey(const fs::path& keyFile, base::Error* why = nullptr) {
  auto data = base::readFile(keyFile, 4096);
  if (!data) {
    if (why) *why = data.error();
    return std::nullopt;
  }
  if (data->size() != kKeyLen) {
    if (why) *why = base::Error(base::Code::Invalid, "key file " + keyFile.string() + " is not a key");
    return std::nullopt;
  }
  Key k;
  std::copy(data->begin(), data->end(), k.begin());
  return k;
}

// Publishes a new random key without ever replacing one: the key goes to a
// private temporary file that is then linked under the final name, which
// fails when another writer (or another viewer process) was first. The
// winner's key is what everyone uses.
base::Result<Key> createKey(const fs::path& keyFile) {
  const std::string ctx = "make key file " + keyFile.string();
  Key k;
  base::randomBytes(k);
  fs::path tmp = keyFile;
  tmp += "." + base::hexEncode(base::randomBytes(6)) + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(base::errnoError(ctx, errno));
  auto cleanup = base::defer([&] { ::unlink(tmp.c_str()); });
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, k.data(), k.size()) == ssize_t(k.size()) && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return std::unexpected(base::errnoError(ctx, err));
  if (::link(tmp.c_str(), keyFile.c_str()) != 0) {
    if (errno != EEXIST) return std::unexpected(base::errnoError(ctx, errno));
    base::Error why;
    if (auto theirs = readKey(keyFile, &why)) return *theirs;
    return std::unexpected(why.wrap(ctx));
  }
  return k;
}

// The key for sealing: the one on disk, else a new one. A file that is
// there but holds no key cannot open anything any more; it is kept aside
// and a new key made.
base::Result<Key> keyForSealing(const fs::path& keyFile) {
  base::Error why;
  if (auto k = readKey(keyFile, &why)) return *k;
  if (why.is(base::Code::Invalid) || why.is(base::Code::TooLarge)) {
    if (auto aside = base::keepBroken(keyFile); !aside) return std::unexpected(aside.error());
  } else if (!why.is(base::Code::NotFound)) {
    return std::unexpected(why);  // a link, or the folder cannot be read: seal nothing
  }
  return createKey(keyFile);
}

base::Result<std::string> seal(const Key& key, std::string_view plain, std::string_view field) {
  base::Bytes out(kNonceLen + plain.size() + kTagLen);
  base::randomBytes(std::span(out.data(), kNonceLen));
  Ctx c(EVP_CIPHER_CTX_new());
  int n = 0, m = 0;
  if (!c || EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(c.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(field.data()), int(field.size())) != 1 ||
      EVP_EncryptUpdate(c.get(), out.data() + kNonceLen, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                        int(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(c.get(), out.data() + kNonceLen + n, &m) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, int(kTagLen), out.data() + kNonceLen + plain.size()) != 1)
    return base::fail("seal value: cipher failed");
  return std::string(kSealedPrefix) + base::base64Encode(out);
}

std::optional<std::string> open(const Key& key, std::string_view sealed, std::string_view field) {
  auto raw = base::base64Decode(sealed);
  if (!raw || raw->size() < kNonceLen + kTagLen) return std::nullopt;
  const std::size_t ctLen = raw->size() - kNonceLen - kTagLen;
  std::string plain(ctLen, '\0');
  Ctx c(EVP_CIPHER_CTX_new());
  int n = 0, m = 0;
  std::uint8_t* tag = raw->data() + kNonceLen + ctLen;
  if (!c || EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, key.data(), raw->data()) != 1 ||
      EVP_DecryptUpdate(c.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(field.data()), int(field.size())) != 1 ||
      EVP_DecryptUpdate(c.get(), reinterpret_cast<unsigned char*>(plain.data()), &n, raw->data() + kNonceLen, int(ctLen)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, int(kTagLen), tag) != 1 ||
      EVP_DecryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(plain.data()) + n, &m) != 1)
    return std::nullopt;
  return plain;
}

}  // namespace

fs::path protectKeyPath(const fs::path& dir) { return dir / "qev-viewer-prefs.key"; }

struct sealedValues::State {
  std::optional<Key> key;
  bool triedRead = false;
};

sealedValues::sealedValues(fs::path keyFile) : keyFile_(std::move(keyFile)), st_(std::make_unique<State>()) {}
sealedValues::~sealedValues() {
  if (st_->key) OPENSSL_cleanse(st_->key->data(), st_->key->size());
}

base::Result<std::string> sealedValues::protect(std::string_view plain, std::string_view field) {
  if (plain.empty() || base::startsWith(plain, kSealedPrefix)) return std::string(plain);
  if (!st_->key) {
    auto key = keyForSealing(keyFile_);
    if (!key) return std::unexpected(key.error().wrap("protect " + std::string(field)));
    st_->key = *key;
    st_->triedRead = true;
  }
  return seal(*st_->key, plain, field);
}

std::string sealedValues::unprotect(std::string_view stored, std::string_view field) {
  if (!base::startsWith(stored, kSealedPrefix)) return std::string(stored);
  if (!st_->key && !st_->triedRead) {
    st_->triedRead = true;
    st_->key = readKey(keyFile_);
  }
  if (!st_->key) return std::string(stored);
  auto plain = open(*st_->key, stored.substr(kSealedPrefix.size()), field);
  return plain ? std::move(*plain) : std::string(stored);
}

}  // namespace viewerapp
