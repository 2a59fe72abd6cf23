/*
 * Maps a failed POP3 connect to a status text and to one diagnostic line. The status is chosen by
 * testing the exception's dynamic type against each TLS failure class in turn. The detail line is
 * built from the demangled class name, the exception's message and the reason carried by the TLS
 * exceptions.
 */
#include "app/connect_failure.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "app/status_texts.h"
#include "platform/net_errors.h"
#include "platform/tls_transport.h"
#include "pop3/explicit_tls_client.h"

namespace kvmail {

std::string_view ConnectFailureStatus(const std::exception& failure) {
  if (dynamic_cast<const EIdTLSNotAvailable*>(&failure) != nullptr) return kStatusNoSTARTTLS;
  if (dynamic_cast<const EIdTLSCertificateNotTrusted*>(&failure) != nullptr) {
    return kStatusCertificateNotTrusted;
  }
  if (dynamic_cast<const EIdTLSHandshakeFailed*>(&failure) != nullptr) {
    return kStatusNoSecureConnection;
  }
  return kStatusPollFailed;
}

std::string ConnectFailureDetail(const std::exception& failure) {
  const char* mangled = typeid(failure).name();
  int status = 0;
  // The demangler returns a malloc'd buffer, or null on failure, so it is released with std::free.
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  // If demangling fails, the raw name from typeid is used instead.
  std::string detail = status == 0 && demangled ? demangled.get() : mangled;
  // Removes the 8-character namespace prefix, so "kvmail::EIdTLSHandshakeFailed" becomes
  // "EIdTLSHandshakeFailed".
  if (detail.starts_with("kvmail::")) detail.erase(0, 8);
  detail.append(": ").append(failure.what());
  std::string_view reason;
  if (const auto* tls = dynamic_cast<const EIdTLSError*>(&failure)) reason = tls->Reason();
  // If the exception matches both casts, the reason from EIdTLSNegCmdFailed replaces the earlier
  // one.
  if (const auto* refused = dynamic_cast<const EIdTLSNegCmdFailed*>(&failure)) {
    reason = refused->Reason();
  }
  if (!reason.empty()) detail.append(" (").append(reason).append(")");
  return detail;
}

}  // namespace kvmail
