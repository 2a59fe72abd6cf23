// The floor of a poll: a client that sends the commands a poll sends (USER,
// PASS, STAT, then per message LIST, RETR unless LIST says it is over 4096
// bytes, DELE, and QUIT) and reads every reply without parsing it beyond the
// LIST size it needs. Nothing can poll a server faster than this; the poll
// benchmark measures the program against it.
// Usage: pop3_floor HOST PORT USER PASSWORD
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

class Connection {
 public:
  Connection(const char* host, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd_ < 0 || ::inet_pton(AF_INET, host, &address.sin_addr) != 1 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      std::perror("connect");
      std::exit(1);
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Connection() { ::close(fd_); }

  void Send(const std::string& command) {
    const std::string line = command + "\r\n";
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
      std::perror("send");
      std::exit(1);
    }
  }
  // Reads up to and including `end`; returns the bytes before it.
  std::string ReadUntil(std::string_view end) {
    for (;;) {
      const std::size_t found = buffer_.find(end);
      if (found != std::string::npos) {
        std::string reply = buffer_.substr(0, found);
        buffer_.erase(0, found + end.size());
        return reply;
      }
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        std::fprintf(stderr, "connection ended\n");
        std::exit(1);
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  std::string Line() { return ReadUntil("\r\n"); }

 private:
  int fd_;
  std::string buffer_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  Connection pop3(argv[1], std::atoi(argv[2]));
  pop3.Line();
  pop3.Send(std::string("USER ") + argv[3]);
  pop3.Line();
  pop3.Send(std::string("PASS ") + argv[4]);
  if (pop3.Line().rfind("+OK", 0) != 0) {
    std::fprintf(stderr, "login refused\n");
    return 1;
  }
  pop3.Send("STAT");
  const std::string stat = pop3.Line();
  const int count = std::atoi(stat.c_str() + 4);
  long bytes = 0;
  for (int i = 1; i <= count; ++i) {
    pop3.Send("LIST " + std::to_string(i));
    const std::string list = pop3.Line();
    const long size = std::atol(list.c_str() + list.rfind(' ') + 1);
    if (size <= 4096) {
      pop3.Send("RETR " + std::to_string(i));
      bytes += static_cast<long>(pop3.ReadUntil("\r\n.\r\n").size());
    }
    pop3.Send("DELE " + std::to_string(i));
    pop3.Line();
  }
  pop3.Send("QUIT");
  pop3.Line();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("floor: %d messages in %.3f s (%.0f messages/s), %ld bytes retrieved\n", count,
              seconds, count / seconds, bytes);
  return 0;
}
