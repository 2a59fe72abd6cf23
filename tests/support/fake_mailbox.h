// A POP3 mailbox served in process, for whole polls without sockets or
// threads: a transport whose writes are the client's commands and whose reads
// are the replies of a small POP3 server over a list of messages. Deletions
// take effect only at an accepted QUIT, as on a real server, so a poll that
// fails leaves its messages behind.
//
// Faults, to reach every failure point of a poll: the Nth operation (connect,
// each send, each receive) raises EIdSocketError; from the Nth operation on
// every receive times out (a silent server); receives can be capped to a few
// bytes, so a failing read lands inside a message's data; single commands can
// be refused.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/transport.h"

namespace kvmail::testing {

class FakeMailbox : public std::enable_shared_from_this<FakeMailbox> {
 public:
  // The account it accepts.
  std::string user = "alice";
  std::string password = "secret";

  // Faults. Operations are counted from 0 over every connection.
  int fail_at = -1;   // this operation raises EIdSocketError; -1: none
  int stall_at = -1;  // receives from this operation on time out; -1: none
  std::size_t read_cap = std::numeric_limits<std::size_t>::max();
  // When the client sends this command line, the connection breaks there
  // (EIdSocketError), or the server falls silent until the client leaves.
  std::string drop_at_command;
  std::string stall_at_command;
  std::set<int> refuse_retr;  // message numbers whose RETR gets -ERR
  std::set<int> refuse_dele;
  bool refuse_quit = false;
  bool stat_without_count = false;  // STAT answers "+OK" alone
  std::set<int> hide_size;          // message numbers whose LIST n answers "+OK n"
  // Called with every command line before it is answered: a test's hook for
  // changing the world between two steps of a poll.
  std::function<void(const std::string&)> on_command;

  // Adds a message; LF line ends become CR LF. Its size is that of the CR LF
  // form, as LIST reports it.
  void Add(std::string message);
  // The messages still in the mailbox, in order.
  const std::vector<std::string>& Messages() const { return messages_; }

  // What happened.
  std::vector<std::string> commands;  // every command line received, in order
  int operations = 0;
  int connects = 0;
  int quits = 0;  // accepted QUITs

  // A connector for TIdIOHandler whose transports talk to this mailbox.
  TIdConnector Connector();

  // Used by the transport.
  void Connect();
  std::optional<std::size_t> Receive(char* buffer, std::size_t capacity);
  void Send(std::string_view bytes);
  void Close();

 private:
  void Operation(int error_number);
  void Answer(const std::string& line);
  void Reply(std::string_view text) { outgoing_.append(text).append("\r\n"); }

  std::vector<std::string> messages_;
  // The session of the current connection.
  bool open_ = false;
  bool logged_in_ = false;
  bool user_given_ = false;
  std::vector<bool> deleted_;
  std::string incoming_;
  std::string outgoing_;
  bool closing_ = false;  // after QUIT: the peer closes once the reply is read
  bool silent_ = false;   // stall_at_command was met on this connection
};

}  // namespace kvmail::testing
