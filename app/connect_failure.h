// What the poll shows, and what it logs, when TIdPOP3::Connect fails: the three
// TLS failures have statuses of their own, every other failure the poll's one
// fixed status. Pure functions of the exception, so they are tested directly.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace kvmail {

// kStatusNoSTARTTLS for EIdTLSNotAvailable (STLS not offered, or refused),
// kStatusCertificateNotTrusted for EIdTLSCertificateNotTrusted,
// kStatusNoSecureConnection for EIdTLSHandshakeFailed, kStatusPollFailed for
// anything else.
std::string_view ConnectFailureStatus(const std::exception& failure);

// One line for standard error: the exception's class, its message and, for
// the TLS failures, the exact reason (OpenSSL's verification text, the
// server's reply). Never holds a password: no exception carries one.
std::string ConnectFailureDetail(const std::exception& failure);

}  // namespace kvmail
