/*
 * Generates two P-256 keys, builds a self-signed CA and a server certificate signed with the CA's
 * key, and returns them as PEM text. makeCert fills in the fields both certificates need but does
 * not sign; makeTestPki signs each one after its last extension, because the signature covers the
 * extensions too. A step that fails a check throws std::runtime_error.
 */
#include "testkit/testpki.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace testkit {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test pki: ") + what);
}

std::string toPem(X509* cert) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, cert);
  char* p = nullptr;
  // BIO_get_mem_data gives a pointer into the BIO's own buffer, so the bytes are copied into the
  // string before BIO_free releases them.
  long n = BIO_get_mem_data(b, &p);
  std::string s(p, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}

std::string keyPem(EVP_PKEY* key) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  std::string s(p, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}

void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context tells OpenSSL which certificates a value refers to: "hash" for the subject key
  // identifier is computed from cert's public key, so that key must be set before this call.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  // X509_add_ext stores a copy, at the end for position -1, so ext is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* makeCert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuerKey, long serial) {
  X509* cert = X509_new();
  // The version field counts from zero: 2 means X.509 v3, the version that has extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // Without an issuer the certificate names itself, as a root does, and gets the CA extensions
  // below.
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* iss = issuer ? issuer : cert;
  if (!issuer) {
    addExt(cert, iss, NID_basic_constraints, "critical,CA:TRUE");
    addExt(cert, iss, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExt(cert, iss, NID_subject_key_identifier, "hash");
  }
  (void)issuerKey;
  return cert;
}

}  // namespace

TestPki makeTestPki(const std::vector<std::string>& dnsNames, const std::vector<std::string>& ips) {
  EVP_PKEY* caKey = EVP_EC_gen("P-256");
  EVP_PKEY* leafKey = EVP_EC_gen("P-256");
  check(caKey && leafKey, "key generation");

  X509* ca = makeCert(caKey, "vyr test ca", nullptr, caKey, 1);
  check(X509_sign(ca, caKey, EVP_sha256()) > 0, "sign ca");

  X509* leaf = makeCert(leafKey, dnsNames.empty() ? "server" : dnsNames.front(), ca, caKey, 2);
  addExt(leaf, ca, NID_basic_constraints, "critical,CA:FALSE");
  addExt(leaf, ca, NID_key_usage, "critical,digitalSignature");
  addExt(leaf, ca, NID_ext_key_usage, "serverAuth");
  std::string san;
  for (const auto& d : dnsNames) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
  for (const auto& i : ips) san += (san.empty() ? "" : ",") + std::string("IP:") + i;
  if (!san.empty()) addExt(leaf, ca, NID_subject_alt_name, san);
  check(X509_sign(leaf, caKey, EVP_sha256()) > 0, "sign leaf");

  TestPki out{toPem(ca), toPem(leaf), keyPem(leafKey)};
  X509_free(ca);
  X509_free(leaf);
  EVP_PKEY_free(caKey);
  EVP_PKEY_free(leafKey);
  return out;
}

}  // namespace testkit
