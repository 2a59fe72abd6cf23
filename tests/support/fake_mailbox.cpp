/*
 * An in-memory POP3 server for client tests. Connector hands out a MailboxTransport that forwards
 * Receive, Send and Close to the shared FakeMailbox. Send buffers bytes, splits out complete CRLF
 * lines, and Answer queues replies in outgoing_, which Receive drains in chunks of at most
 * read_cap. Connects, receives and sends share one operation counter, so a test can make a chosen
 * operation fail (fail_at) or go silent (stall_at). Deletions are only marks until a QUIT after a
 * successful login applies them, and the next Connect clears the marks.
 */
#include "tests/support/fake_mailbox.h"

#include <cerrno>
#include <cstring>

#include "platform/net_errors.h"
#include "platform/strings.h"

namespace kvmail::testing {
namespace {

class MailboxTransport final : public TIdTransport {
 public:
  // Sharing ownership keeps the mailbox alive as long as any transport made from it.
  explicit MailboxTransport(std::shared_ptr<FakeMailbox> mailbox) : mailbox_(std::move(mailbox)) {}
  // closed_ ensures the mailbox sees at most one Close, whether from the client or from the
  // destructor.
  ~MailboxTransport() override { Close(); }
  std::optional<std::size_t> Receive(char* buffer, std::size_t capacity, int) override {
    return mailbox_->Receive(buffer, capacity);
  }
  void Send(std::string_view bytes) override { mailbox_->Send(bytes); }
  void Close() override {
    if (!closed_) mailbox_->Close();
    closed_ = true;
  }

 private:
  std::shared_ptr<FakeMailbox> mailbox_;
  bool closed_ = false;
};

// The message number in `argument`, 0 when there is none.
int MessageNumber(std::string_view argument) {
  // Zero, negative or non-numeric arguments give 0, which no message number matches.
  const std::optional<std::int32_t> number = TryStrToInt(argument);
  return number && *number > 0 ? *number : 0;
}

}  // namespace

// Inserts '\r' before each bare '\n'; for example, "a\nb\r\n" becomes "a\r\nb\r\n". Sizes reported
// by STAT and LIST therefore count CRLF line ends.
void FakeMailbox::Add(std::string message) {
  std::string crlf;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\n' && (i == 0 || message[i - 1] != '\r')) crlf += '\r';
    crlf += message[i];
  }
  messages_.push_back(std::move(crlf));
}

TIdConnector FakeMailbox::Connector() {
  std::shared_ptr<FakeMailbox> self = shared_from_this();
  // Host, port and timeout are ignored. Connect can throw ECONNREFUSED before any transport
  // exists.
  return [self](const std::string&, std::uint16_t, int) -> std::unique_ptr<TIdTransport> {
    self->Connect();
    return std::make_unique<MailboxTransport>(self);
  };
}

void FakeMailbox::Operation(int error_number) {
  // The index is compared before it is incremented, so fail_at 0 fails the very first operation,
  // normally the connect.
  if (operations++ == fail_at) RaiseSocketError(error_number);
}

void FakeMailbox::Connect() {
  Operation(ECONNREFUSED);
  ++connects;
  open_ = true;
  logged_in_ = false;
  user_given_ = false;
  closing_ = false;
  silent_ = false;
  // Each session starts with no deletion marks, empty buffers and no login. Messages carry over
  // from earlier sessions, and the greeting is queued first.
  deleted_.assign(messages_.size(), false);
  incoming_.clear();
  outgoing_.clear();
  Reply("+OK ready");
}

std::optional<std::size_t> FakeMailbox::Receive(char* buffer, std::size_t capacity) {
  // Taken before Operation increments the counter, so stall_at is compared with this call's own
  // index.
  const int operation = operations;
  Operation(ECONNRESET);
  if (silent_ || (stall_at >= 0 && operation >= stall_at)) return std::nullopt;
  if (outgoing_.empty()) {
    // Once QUIT has been accepted and its reply fully read, 0 reports end of stream.
    if (closing_) return 0;
    return std::nullopt;  // nothing to say until the client speaks: it waits in vain
  }
  // For example, with capacity 4096, read_cap 3 and 10 bytes pending, this call returns 3.
  const std::size_t n = std::min({capacity, read_cap, outgoing_.size()});
  std::memcpy(buffer, outgoing_.data(), n);
  outgoing_.erase(0, n);
  return n;
}

void FakeMailbox::Send(std::string_view bytes) {
  Operation(ECONNRESET);
  incoming_ += bytes;
  // A partial line stays in incoming_ until its CRLF arrives.
  for (std::size_t end; (end = incoming_.find("\r\n")) != std::string::npos;) {
    const std::string line = incoming_.substr(0, end);
    incoming_.erase(0, end + 2);
    // The command is recorded but never answered; the reset is raised instead.
    if (!drop_at_command.empty() && line == drop_at_command) {
      commands.push_back(line);
      RaiseSocketError(ECONNRESET);
    }
    // The command is still answered, but from now on Receive returns nothing.
    if (!stall_at_command.empty() && line == stall_at_command) silent_ = true;
    Answer(line);
  }
}

void FakeMailbox::Close() {
  // Without an accepted QUIT the server forgets the session's deletions.
  open_ = false;
}

void FakeMailbox::Answer(const std::string& line) {
  commands.push_back(line);
  if (on_command) on_command(line);
  // After QUIT, commands are recorded but get no reply.
  if (closing_) return;
  const std::size_t space = line.find(' ');
  const std::string verb = UpperCase(line.substr(0, space));
  const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
  const int number = MessageNumber(argument);
  // Messages marked deleted count as missing for LIST, RETR and DELE.
  const bool exists = number >= 1 && number <= static_cast<int>(messages_.size()) &&
                      !deleted_[static_cast<std::size_t>(number - 1)];

  if (verb == "CAPA") {
    Reply("+OK");
    Reply("USER");
    Reply(".");
  } else if (verb == "USER") {
    // Only a matching name lets the following PASS succeed.
    user_given_ = argument == user;
    Reply("+OK");
  } else if (verb == "PASS") {
    logged_in_ = user_given_ && argument == password;
    Reply(logged_in_ ? "+OK logged in" : "-ERR [AUTH] Authentication failed.");
  } else if (verb == "QUIT") {
    closing_ = true;
    // With refuse_quit, the session is still closing, but nothing is removed and quits is not
    // counted.
    if (refuse_quit) {
      Reply("-ERR some deleted messages not removed");
      return;
    }
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < messages_.size(); ++i) {
      // Without a login, every message is kept, even ones marked deleted.
      if (!logged_in_ || !deleted_[i]) kept.push_back(std::move(messages_[i]));
    }
    messages_ = std::move(kept);
    ++quits;
    Reply("+OK bye");
  } else if (!logged_in_) {
    Reply("-ERR not logged in");
  } else if (verb == "STAT") {
    int count = 0;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < messages_.size(); ++i) {
      if (!deleted_[i]) {
        ++count;
        bytes += messages_[i].size();
      }
    }
    Reply(stat_without_count ? "+OK"
                             : "+OK " + std::to_string(count) + " " + std::to_string(bytes));
  } else if (verb == "LIST" && exists) {
    // hide_size numbers are listed without their size.
    Reply(hide_size.contains(number)
              ? "+OK " + argument
              : "+OK " + argument + " " + std::to_string(messages_[number - 1].size()));
  } else if (verb == "RETR" && exists && !refuse_retr.contains(number)) {
    Reply("+OK message follows");
    const std::string& message = messages_[number - 1];
    for (std::size_t begin = 0; begin < message.size();) {
      std::size_t end = message.find("\r\n", begin);
      end = end == std::string::npos ? message.size() : end + 2;
      // Dot-stuffing: a line beginning with '.' gets an extra '.' so it cannot be mistaken for the
      // terminator.
      if (message[begin] == '.') outgoing_ += '.';
      outgoing_.append(message, begin, end - begin);
      begin = end;
    }
    // A final line without CRLF gets one, so the "." terminator stands on its own line.
    if (!message.empty() && !message.ends_with("\r\n")) outgoing_ += "\r\n";
    Reply(".");
  } else if (verb == "DELE" && exists && !refuse_dele.contains(number)) {
    deleted_[number - 1] = true;
    Reply("+OK deleted");
  } else if (verb == "NOOP") {
    Reply("+OK");
  } else if (verb == "RSET") {
    deleted_.assign(messages_.size(), false);
    Reply("+OK");
  } else {
    Reply("-ERR no such message or command");
  }
}

}  // namespace kvmail::testing
