// Every status text the application shows the user, in one place. They are
// Polish, exact, and reach the user only through ShowStatus; tests compare
// against these constants rather than spelling the texts again.
#pragma once

#include <string>
#include <string_view>

namespace kvmail {

// Settings (the apply step).
inline constexpr std::string_view kStatusNoJournalName = "Nie podano nazwy pliku CSV.";
inline constexpr std::string_view kStatusJournalOpenedPrefix = "Otwarty plik ";
inline constexpr std::string_view kStatusJournalCreatedPrefix = "Utworzono plik ";
inline constexpr std::string_view kStatusJournalNotCreatedPrefix = "Nie mogę utworzyć pliku ";
inline constexpr std::string_view kStatusNoServer = "Nie podano adresu serwera poczty POP3.";
inline constexpr std::string_view kStatusNoAccount =
    "Nie podano nazwy konta na serwerze poczty POP3.";
inline constexpr std::string_view kStatusNoPassword =
    "Nie podano hasła konta na serwerze poczty POP3.";
inline constexpr std::string_view kStatusNoPort = "Nie podano numeru portu poczty POP3.";
inline constexpr std::string_view kStatusUnknownSecurity = "Nieznany rodzaj szyfrowania połączenia.";

// Settings (the save step): the settings file could not be written.
inline constexpr std::string_view kStatusSettingsNotSavedPrefix =
    "Nie mogę zapisać pliku ustawień ";

// The poll.
inline constexpr std::string_view kStatusNewMessagesPrefix = "Nowe wiadomości dla konta ";
inline constexpr std::string_view kStatusNoNewMessagesPrefix = "Brak nowych wiadomości dla konta ";
inline constexpr std::string_view kStatusCannotConnect = "Nie można połączyć z serwerem POP3.";
inline constexpr std::string_view kStatusPollFailed =
    "Błąd podczas próby połączenia z serwerem POP3.";
// The poll: TLS was asked for and could not be had (see ConnectFailureStatus).
inline constexpr std::string_view kStatusNoSTARTTLS =
    "Serwer POP3 nie oferuje szyfrowania STARTTLS.";
inline constexpr std::string_view kStatusCertificateNotTrusted =
    "Certyfikat serwera POP3 nie jest zaufany.";
inline constexpr std::string_view kStatusNoSecureConnection =
    "Nie można nawiązać bezpiecznego połączenia z serwerem POP3.";

// The journal writer.
inline constexpr std::string_view kStatusJournalAccessErrorPrefix = "Błąd dostępu do pliku ";

// prefix + "\"" + name + "\"" + "." — the shape of every text that names a file
// or an account.
inline std::string QuotedStatus(std::string_view prefix, std::string_view name) {
  std::string text;
  text.reserve(prefix.size() + name.size() + 3);
  text.append(prefix).append("\"").append(name).append("\".");
  return text;
}

// "Nowe wiadomości dla konta "account" : n."
inline std::string NewMessagesStatus(std::string_view account, int count) {
  std::string text(kStatusNewMessagesPrefix);
  text.append("\"").append(account).append("\" : ").append(std::to_string(count)).append(".");
  return text;
}

// "Brak nowych wiadomości dla konta "account"."
inline std::string NoNewMessagesStatus(std::string_view account) {
  return QuotedStatus(kStatusNoNewMessagesPrefix, account);
}

}  // namespace kvmail
