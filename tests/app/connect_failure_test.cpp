// The status and the log line of a failed Connect: each TLS failure has a
// status of its own, anything else the poll's one fixed status.
#include "app/connect_failure.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/status_texts.h"
#include "platform/net_errors.h"
#include "pop3/explicit_tls_client.h"
#include "pop3/reply_pop3.h"

namespace kvmail {
namespace {

// Each row throws one exception and reads it back through a std::exception reference. The four TLS
// rows expect their own statuses, two of them sharing kStatusNoSTARTTLS. The time-out, the refused
// login and std::bad_alloc all fall to kStatusPollFailed.
TEST(ConnectFailure, EachTLSFailureHasItsStatusAndEverythingElseTheFixedOne) {
  struct Row {
    const char* name;
    std::function<void()> raise;
    std::string_view status;
    const char* detail;
  };
  const Row rows[] = {
      {"STLS not offered", [] { throw EIdTLSNotAvailable(); }, kStatusNoSTARTTLS,
       "EIdTLSNotAvailable: The server does not offer TLS."},
      {"STLS refused", [] { throw EIdTLSNegCmdFailed("not now"); }, kStatusNoSTARTTLS,
       "EIdTLSNegCmdFailed: The server refused to start TLS. (not now)"},
      {"certificate", [] { throw EIdTLSCertificateNotTrusted("certificate has expired"); },
       kStatusCertificateNotTrusted,
       "EIdTLSCertificateNotTrusted: The server's TLS certificate is not trusted. (certificate "
       "has expired)"},
      {"handshake", [] { throw EIdTLSHandshakeFailed("tlsv1 alert protocol version"); },
       kStatusNoSecureConnection,
       "EIdTLSHandshakeFailed: The TLS handshake with the server failed. (tlsv1 alert protocol "
       "version)"},
      {"connect time-out", [] { throw EIdConnectTimeout(); }, kStatusPollFailed,
       "EIdConnectTimeout: Connect timed out."},
      {"refused login", [] { throw EIdReplyPOP3Error("-ERR", "", "bad login"); }, kStatusPollFailed,
       "EIdReplyPOP3Error: bad login"},
      {"not of our family", [] { throw std::bad_alloc(); }, kStatusPollFailed, "std::bad_alloc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      // The exception is thrown for real rather than built, so ConnectFailureStatus sees its
      // dynamic type through the base reference, as a caught failure would give it.
      row.raise();
    } catch (const std::exception& failure) {
      EXPECT_EQ(ConnectFailureStatus(failure), row.status);
      // Only a prefix is required, so text appended after the expected detail still passes. The
      // streamed value prints the whole detail when the check fails.
      EXPECT_TRUE(ConnectFailureDetail(failure).starts_with(row.detail))
          << ConnectFailureDetail(failure);
    }
  }
}

}  // namespace
}  // namespace kvmail
