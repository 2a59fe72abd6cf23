#include "app/poll_cycle.h"

#include "app/connect_failure.h"
#include "app/status_texts.h"
#include "platform/net_errors.h"

namespace kvmail {
namespace {

// A failure of the connection, after which nothing more can be read, as
// against one of the message itself.
bool IsConnectionFailure(const std::exception& failure) {
  return dynamic_cast<const EIdSocketError*>(&failure) != nullptr ||
         dynamic_cast<const EIdConnClosedGracefully*>(&failure) != nullptr ||
         dynamic_cast<const EIdReadTimeout*>(&failure) != nullptr ||
         dynamic_cast<const EIdReadLimitExceeded*>(&failure) != nullptr ||
         dynamic_cast<const EIdNotConnected*>(&failure) != nullptr;
}

}  // namespace

PollCycle::PollCycle(TIdPOP3& pop3, TIdMessage& message, const PollSettings& settings,
                     JournalWriter& journal, StatusReporter& status, PollState& state)
    : pop3_(pop3),
      message_(message),
      settings_(settings),
      journal_(journal),
      status_(status),
      state_(state) {}

void PollCycle::Run() noexcept {
  kept_.clear();
  deleted_.clear();
  read_all_ = true;
  logged_ = false;
  try {
    pop3_.SetConnectTimeout(kPollConnectTimeoutMs);
    pop3_.Connect();
    if (!pop3_.Connected()) {
      pop3_.Disconnect(false);
      status_.ShowStatus(kStatusCannotConnect);
      return;
    }
    const std::int32_t count = pop3_.CheckMessages();
    if (count > 0) {
      status_.ShowStatus(NewMessagesStatus(settings_.Account(), count));
      for (std::int32_t i = 1; i <= count; ++i) TakeMessage(i);
    } else {
      status_.ShowStatus(NoNewMessagesStatus(settings_.Account()));
    }
    // QUIT makes the deletions final: what they depend on goes to disk first.
    if (logged_) journal_.Sync();
    state_.Sync();
    // Sent outright rather than by Disconnect, which leaves QUIT out when it
    // finds the connection gone: the server then keeps the messages, so the
    // poll has failed and what it logged must be remembered.
    pop3_.SendCmd("QUIT", "+OK");
    pop3_.Disconnect(false);
    if (!read_all_) {
      // A message left unread may be one that an earlier, failed poll
      // logged: only what this poll deleted is known to be gone.
      for (const PollMessageKey& key : state_.Listed()) {
        if (!deleted_.contains(key)) kept_.push_back(key);
      }
    }
    state_.Settle(kept_);
  } catch (const std::exception& failure) {
    pop3_.Disconnect(false);
    status_.ShowStatus(ConnectFailureStatus(failure));
    status_.WriteDetail("Poll failed: " + ConnectFailureDetail(failure));
  } catch (...) {
    pop3_.Disconnect(false);
    status_.ShowStatus(kStatusPollFailed);
    status_.WriteDetail("Poll failed: an unknown exception");
  }
}

void PollCycle::TakeMessage(std::int32_t i) {
  const std::int32_t size = pop3_.RetrieveMsgSize(i);
  if (size > kPollSizeLimit) {
    pop3_.Delete(i);  // neither read nor logged
    return;
  }
  if (!RetrieveMessage(i)) {  // refused: it stays on the server
    read_all_ = false;
    return;
  }

  const std::vector<std::string> pieces = SplitSubject(
      message_.Subject(), settings_.SplitSubjects() ? settings_.SplitMark() : std::string());
  const PollMessageKey key{HeaderBlockDigest(message_.Headers().Lines()), size};
  int landed = state_.LandedPieces(key);
  while (landed < static_cast<int>(pieces.size())) {
    if (!journal_.AppendJournalLine(JournalPiece(pieces[landed]))) break;
    logged_ = true;
    state_.Record(key, ++landed);
  }
  if (landed < static_cast<int>(pieces.size())) {
    // The journal said why; the message waits on the server for a poll that
    // can write the rest.
    if (landed > 0) kept_.push_back(key);
    return;
  }
  if (pop3_.Delete(i)) {
    deleted_.insert(key);
  } else {
    kept_.push_back(key);  // logged, so remembered while it stays
  }
}

bool PollCycle::RetrieveMessage(std::int32_t i) {
  try {
    return pop3_.Retrieve(i, message_);
  } catch (const EIdException& failure) {
    if (IsConnectionFailure(failure)) throw;
    // Failing the poll would fail every later poll at this same message: the
    // mailbox would never get past it. Its rest is read off the connection,
    // and, when its header block was read, it is logged and deleted as any
    // other; a message whose header block itself was refused stays on the
    // server.
    pop3_.SkipRestOfMessage();
    const bool logged = pop3_.HeaderBlockRead();
    status_.WriteDetail("Message " + std::to_string(i) +
                        (logged ? ": its body was not read (" : ": it was not read (") +
                        ConnectFailureDetail(failure) +
                        (logged ? "); its Subject is logged." : "); it stays on the server."));
    return logged;
  }
}

}  // namespace kvmail
