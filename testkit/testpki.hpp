#pragma once
// A throw-away certificate authority and server certificate, made in memory
// at test time, so TLS tests never depend on files or on the system store.
#include <string>
#include <vector>

namespace testkit {

struct TestPki {
  std::string caPem;    // the CA certificate a client trusts
  std::string certPem;  // the server's certificate, signed by the CA
  std::string keyPem;   // the server's private key
};

// A CA and a server certificate valid for the given DNS names and IP
// addresses (P-256 keys, valid from an hour ago for a day).
TestPki makeTestPki(const std::vector<std::string>& dnsNames = {"localhost"},
                    const std::vector<std::string>& ips = {"127.0.0.1", "::1"});

}  // namespace testkit
