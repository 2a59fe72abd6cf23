/*
 * Creates a temporary folder, fills it with test certificates by running make_test_certs.sh, and
 * points SSL_CERT_FILE at its ca.pem and SSL_CERT_DIR at an empty no-store folder. Get hands out
 * one static instance made on first use. Server builds TLS server options from a certificate in
 * that folder plus server.key.
 */
#include "tests/support/test_certificates.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace kvmail::testing {

TestCertificates::TestCertificates() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kvmail-certs-XXXXXX").string();
  // mkdtemp overwrites the XXXXXX in place, so pattern then holds the created folder's path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  const std::string command =
      "bash '" KVMAIL_TEST_SUPPORT_DIR "/make_test_certs.sh' '" + dir_ + "' >/dev/null";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("make_test_certs.sh failed in " + dir_);
  }
  std::filesystem::create_directory(dir_ + "/no-store");
  ::setenv("SSL_CERT_FILE", File("ca.pem").c_str(), 1);
  ::setenv("SSL_CERT_DIR", File("no-store").c_str(), 1);
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

const TestCertificates& TestCertificates::Get() {
  static const TestCertificates certificates;
  return certificates;
}

TLSServerOptions TestCertificates::Server(const std::string& certificate) const {
  TLSServerOptions options;
  options.certificate_file = File(certificate);
  options.key_file = File("server.key");
  return options;
}

}  // namespace kvmail::testing
