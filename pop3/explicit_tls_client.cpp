#include "pop3/explicit_tls_client.h"

namespace kvmail {

void TIdExplicitTLSClient::SetUseTLS(TIdUseTLS value) {
  // Half a TLS path would be worse than none: a login "protected" by a
  // setting that sends the password in clear.
  if (value != TIdUseTLS::utNoTLSSupport) throw EIdTLSNotAvailable();
  FUseTLS = value;
}

}  // namespace kvmail
