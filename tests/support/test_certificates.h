// The throwaway certificates of the TLS tests, made once per test program by
// make_test_certs.sh in a new temporary folder, with SSL_CERT_FILE pointing at
// their CA (and SSL_CERT_DIR at an empty folder, so the machine's own store
// plays no part) for the rest of the program.
#pragma once

#include <string>

#include "tests/support/scripted_server.h"

namespace kvmail::testing {

class TestCertificates {
 public:
  // Made on first use; raises std::runtime_error when the openssl command
  // failed.
  static const TestCertificates& Get();

  const std::string& Dir() const { return dir_; }
  std::string File(const std::string& name) const { return dir_ + "/" + name; }
  // A server presenting `certificate` (a file of Dir()) with server.key.
  TLSServerOptions Server(const std::string& certificate = "server.pem") const;

 private:
  TestCertificates();
  ~TestCertificates();
  std::string dir_;
};

}  // namespace kvmail::testing
