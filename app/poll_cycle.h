// The poll: one POP3 connection that logs the Subject of every waiting message
// into the journal, split and stamped as set, deletes each message it has dealt
// with, quits and reports the outcome. The settings window runs it on every
// tick of its poll timer (with the timer off meanwhile); it is a plain class so
// that it is tested without widgets.
//
// Four things differ from a plain reading of the poll's steps, each because
// it would lose or repeat a Subject:
// - A message whose journal pieces did not all land is not deleted; it stays
//   on the server and the next poll writes the pieces still missing.
// - A message whose body a decoder rejects (or whose attachment cannot be
//   stored) is read off the connection to its end, its Subject is logged and
//   it is deleted like any other; one whose header block cannot be read (a
//   line over the limit) is read to its end and left on the server. Only a
//   failure of the connection fails the poll.
// - What was logged during a poll that ends without an accepted QUIT (the
//   server then keeps its messages) is remembered in the PollState, and no
//   later poll writes any of it again: a poll that leaves messages unread
//   (RETR refused) forgets at its QUIT only the messages it deleted.
// - QUIT is sent as a command of its own: Disconnect leaves it out, and
//   reports nothing, when it finds the connection already gone, and such a
//   poll would pass for one whose deletions the server carried out.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/journal_pieces.h"
#include "app/journal_writer.h"
#include "app/poll_state.h"
#include "app/status_report.h"
#include "message/message.h"
#include "pop3/pop3.h"

namespace kvmail {

// Milliseconds the TCP connect may take.
inline constexpr int kPollConnectTimeoutMs = 30000;
// A message LIST reports larger than this is deleted without being read.
inline constexpr std::int32_t kPollSizeLimit = 4096;

// The live settings the poll reads at the moment it needs them, so a split
// mark typed into the open settings window applies at the very next poll.
class PollSettings {
 public:
  virtual ~PollSettings() = default;
  // The account name as Edit2 holds it, for the status texts.
  virtual std::string Account() const = 0;
  // CheckBox2: whether Subjects are split.
  virtual bool SplitSubjects() const = 0;
  // Edit8: where they are split; normally one character.
  virtual std::string SplitMark() const = 0;
};

class PollCycle {
 public:
  // Everything given must outlive the poll cycle.
  PollCycle(TIdPOP3& pop3, TIdMessage& message, const PollSettings& settings,
            JournalWriter& journal, StatusReporter& status, PollState& state);

  // One whole poll. Never throws: every failure ends in the status
  // ConnectFailureStatus gives for it ("Błąd podczas próby połączenia z
  // serwerem POP3." for all but the TLS ones), the connection closed without
  // QUIT, and the underlying error on standard error.
  void Run() noexcept;

 private:
  // Deals with message i of the mailbox.
  void TakeMessage(std::int32_t i);
  // RETR i into the message; false when the server refused it, or when the
  // message's header block could not be read (it then stays on the server).
  // A body that the message's own content makes fail is read to its end and
  // counts as retrieved; only the connection's failures pass on.
  bool RetrieveMessage(std::int32_t i);

  TIdPOP3& pop3_;
  TIdMessage& message_;
  const PollSettings& settings_;
  JournalWriter& journal_;
  StatusReporter& status_;
  PollState& state_;
  // Messages of this poll that stay on the server with some of their pieces
  // logged (or all, when the server refused to delete them).
  std::vector<PollMessageKey> kept_;
  // Messages whose DELE the server accepted during this poll.
  std::set<PollMessageKey> deleted_;
  // Every message was read (none refused its RETR or its header block).
  bool read_all_ = true;
  bool logged_ = false;  // some journal line landed during this poll
};

}  // namespace kvmail
