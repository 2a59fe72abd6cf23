// The bounded soak, run by scripts/soak and not by the test suite: several
// hundred polls in one process over loopback, with faults drawn from a fixed
// seed (connections dropped at any byte, a message's data included; refused
// RETR, DELE and QUIT; replies slower and faster than the read time-out) and
// the mailbox refilled as it goes. At the end every message was logged
// exactly once and deleted, and the process's resident memory (within a
// small slack for the allocator), open file descriptors and temporary files
// after the last poll are no larger than after the tenth.
//
// The server is the in-process mailbox served over a loopback socket rather
// than the scripted server: a script plays one fixed conversation, while a
// soak needs a mailbox that keeps its messages across hundreds of polls and
// whose deletions take effect only at an accepted QUIT. The sockets are real,
// so descriptors and kernel buffers are exercised as in a poll.
//
// KVMAIL_SOAK_POLLS sets the number of polls (default 400).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/poll_cycle.h"
#include "app/status_texts.h"
#include "platform/net_errors.h"
#include "tests/app/poll_fixtures.h"
#include "tests/support/fake_mailbox.h"
#include "tests/support/test_files.h"

namespace kvmail {
namespace {

using testing::FakeMailbox;

constexpr int kReadTimeoutMs = 400;
// Resident memory may exceed that after the tenth poll by this much: the
// allocator keeps the high-water marks of the heap's layout (the largest
// message and the fullest mailbox met so far) in pages of 4 KiB, and some
// paths run for the first time after the tenth poll. Runs of 1600 polls stay
// flat within it after the first 200; a leak of 160 bytes a poll would pass
// it within 400 polls.
constexpr long kAllocatorSlackKiB = 64;
constexpr std::chrono::seconds kTimeBudget{480};

// Faults of the server for one connection.
struct ServerFaults {
  std::size_t drop_after_bytes = std::numeric_limits<std::size_t>::max();
  std::size_t slow_command = std::numeric_limits<std::size_t>::max();  // its index
  int slow_ms = 0;
};

// The mailbox served on 127.0.0.1, one connection at a time. The test thread
// changes the mailbox and the faults only between polls, under Lock().
class LoopbackMailbox {
 public:
  explicit LoopbackMailbox(std::shared_ptr<FakeMailbox> mailbox) : mailbox_(std::move(mailbox)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0) {
      throw std::runtime_error("loopback mailbox");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~LoopbackMailbox() {
    [[maybe_unused]] const ssize_t n = ::write(stop_[1], "s", 1);
    thread_.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  std::uint16_t Port() const { return port_; }
  std::unique_lock<std::mutex> Lock() { return std::unique_lock(mutex_); }
  // Set under Lock(); applies to the next connection.
  ServerFaults faults;

 private:
  // Waits until `fd` has `events` or the server stops; false when it stops.
  bool Wait(int fd, short events) {
    pollfd fds[2] = {{fd, events, 0}, {stop_[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    return fds[1].revents == 0;
  }

  void Run() {
    for (;;) {
      if (!Wait(listener_, POLLIN)) return;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      {
        const std::lock_guard lock(mutex_);
        Serve(client);
      }
      ::close(client);
    }
  }

  // One connection: the mailbox's replies out, the client's bytes in, until
  // either side closes or a fault ends it.
  void Serve(int client) {
    const ServerFaults f = faults;
    const std::size_t first_command = mailbox_->commands.size();
    std::size_t sent = 0;
    mailbox_->Connect();
    for (;;) {
      char buffer[4096];
      while (const std::optional<std::size_t> n = mailbox_->Receive(buffer, sizeof buffer)) {
        if (*n == 0) {
          mailbox_->Close();
          return;
        }
        if (mailbox_->commands.size() == first_command + f.slow_command + 1) {
          std::this_thread::sleep_for(std::chrono::milliseconds(f.slow_ms));
        }
        const std::size_t allowed =
            std::min(*n, f.drop_after_bytes - std::min(sent, f.drop_after_bytes));
        if (allowed > 0 && ::send(client, buffer, allowed, MSG_NOSIGNAL) < 0) break;
        sent += allowed;
        if (allowed < *n) {
          mailbox_->Close();  // dropped at this byte
          return;
        }
      }
      if (!Wait(client, POLLIN)) break;
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      try {
        mailbox_->Send(std::string_view(buffer, static_cast<std::size_t>(got)));
      } catch (const EIdSocketError&) {
        break;  // the mailbox's own drop at a command
      }
    }
    mailbox_->Close();
  }

  std::shared_ptr<FakeMailbox> mailbox_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::thread thread_;
};

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

std::size_t EntriesIn(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

struct Resources {
  long resident_kib;
  std::size_t descriptors;
  std::size_t temp_files;
};

TEST(PollSoak, HundredsOfPollsWithFaultsLogEveryMessageOnceAndLeakNothing) {
  const char* polls_text = std::getenv("KVMAIL_SOAK_POLLS");
  const int polls = polls_text != nullptr ? std::atoi(polls_text) : 400;
  ASSERT_GE(polls, 20);

  test::TempWorkDir dir;
  std::filesystem::create_directory("tmp");
  test::ScopedEnv tmpdir("TMPDIR", (dir.path() / "tmp").c_str());
  auto mailbox = std::make_shared<FakeMailbox>();
  LoopbackMailbox server(mailbox);
  test::FakePollSettings settings;
  settings.split = true;
  test::FakeJournalSettings journal_settings;
  test::RecordingStatus status;
  test::FixedClock clock;
  JournalWriter journal(journal_settings, status, clock, "UTF-8");
  PollState state(std::string(kPollStateFileName), [](std::string_view) {});
  TIdPOP3 pop3;
  test::SetUpAccount(pop3, "127.0.0.1", server.Port(), kReadTimeoutMs);
  TIdMessage message;  // attachments go to TMPDIR, as in the program
  PollCycle poll(pop3, message, settings, journal, status, state);

  std::mt19937 random(20261215);
  auto pick = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  // Every message the soak may add, made before the first poll, so that what
  // the fixture holds does not grow while memory is watched.
  struct SoakMessage {
    std::string text;
    std::vector<std::string> pieces;  // empty: over the size limit, never logged
  };
  std::vector<SoakMessage> queue;
  for (int n = 1; n <= 3 * polls; ++n) {
    const std::string id = "soak " + std::to_string(n);
    switch (pick(6)) {
      case 0:
        queue.push_back({test::Message(id + " large", std::string(5000, 'L') + "\n"), {}});
        break;
      case 1:
        queue.push_back({"Subject: " + id + " a;" + id +
                             " b\nMIME-Version: 1.0\n"
                             "Content-Type: multipart/mixed; boundary=x\n\n--x\n"
                             "Content-Type: text/plain\n\nhello\n--x\n"
                             "Content-Type: application/octet-stream\n"
                             "Content-Transfer-Encoding: base64\n"
                             "Content-Disposition: attachment; filename=\"f.bin\"\n\n"
                             "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g\n--x--\n",
                         {id + " a", id + " b"}});
        break;
      default:
        queue.push_back(
            {test::Message(id, "line one\n.leading dot\n" + std::string(pick(3000), 'b') + "\n"),
             {id}});
        break;
    }
  }
  std::size_t added = 0;
  auto refill = [&] {
    for (int k = pick(4); k > 0 && added < queue.size(); --k) mailbox->Add(queue[added++].text);
  };

  // Clean polls until the mailbox is empty (a few suffice), then what the
  // process holds: taken so after the tenth poll and after the last, both
  // times with an empty mailbox and nothing in the poll state.
  int clean = 0;
  auto drain_and_measure = [&] {
    {
      const auto lock = server.Lock();
      mailbox->refuse_retr.clear();
      mailbox->refuse_dele.clear();
      mailbox->refuse_quit = false;
      mailbox->drop_at_command.clear();
      mailbox->commands.clear();
      server.faults = {};
    }
    for (int n = 0; n < 5; ++n) {
      {
        const auto lock = server.Lock();
        if (mailbox->Messages().empty()) break;
      }
      status.statuses.clear();
      status.details.clear();
      poll.Run();
      message.Clear();
      ++clean;
    }
    malloc_trim(0);  // freed memory the allocator kept is no leak
    return Resources{ResidentKiB(), EntriesIn("/proc/self/fd"), EntriesIn(dir.path() / "tmp")};
  };

  std::map<std::string, int> faults_drawn;
  Resources after_tenth{};
  const auto start = std::chrono::steady_clock::now();
  int failed = 0;
  for (int i = 1; i <= polls; ++i) {
    {
      const auto lock = server.Lock();
      refill();
      mailbox->refuse_retr.clear();
      mailbox->refuse_dele.clear();
      mailbox->refuse_quit = false;
      mailbox->drop_at_command.clear();
      mailbox->commands.clear();  // the fixture's own record would grow
      server.faults = {};
      const int messages = static_cast<int>(mailbox->Messages().size());
      std::string fault = "none";
      // The first polls meet every fault once, so that memory a path keeps
      // for good the first time it runs is taken before the tenth poll.
      const int kind = pick(12);
      switch (i <= 8 ? i - 1 : kind) {
        case 0:
        case 1:
          server.faults.drop_after_bytes = static_cast<std::size_t>(pick(6000));
          fault = "drop at a byte";
          break;
        case 2:
          mailbox->refuse_retr = {1 + pick(std::max(messages, 1))};
          fault = "RETR refused";
          break;
        case 3:
          mailbox->refuse_dele = {1 + pick(std::max(messages, 1))};
          fault = "DELE refused";
          break;
        case 4:
          mailbox->refuse_quit = true;
          fault = "QUIT refused";
          break;
        case 5:
          mailbox->drop_at_command = "RETR " + std::to_string(1 + pick(std::max(messages, 1)));
          fault = "drop at RETR";
          break;
        case 6:
          server.faults.slow_command = static_cast<std::size_t>(pick(8));
          server.faults.slow_ms = kReadTimeoutMs / 4;
          fault = "slow reply";
          break;
        case 7:
          server.faults.slow_command = static_cast<std::size_t>(pick(8));
          server.faults.slow_ms = kReadTimeoutMs * 3 / 2;
          fault = "reply after the time-out";
          break;
        default:
          break;
      }
      ++faults_drawn[fault];
    }
    status.statuses.clear();
    status.details.clear();  // the fixture's own record would grow
    poll.Run();
    message.Clear();
    const auto failures = std::count_if(
        status.statuses.begin(), status.statuses.end(),
        [](const std::string& s) { return s == kStatusPollFailed || s == kStatusCannotConnect; });
    ASSERT_LE(failures, 1) << "poll " << i;
    failed += static_cast<int>(failures);
    if (i == 10) after_tenth = drain_and_measure();
    ASSERT_LT(std::chrono::steady_clock::now() - start, kTimeBudget) << "after poll " << i;
  }
  const Resources at_end = drain_and_measure();
  const auto elapsed = std::chrono::steady_clock::now() - start;

  const auto lock = server.Lock();
  EXPECT_TRUE(mailbox->Messages().empty());
  std::map<std::string, int> expected;
  for (std::size_t n = 0; n < added; ++n) {
    for (const std::string& piece : queue[n].pieces) ++expected[piece];
  }
  std::map<std::string, int> logged;
  const std::string text = test::ReadFile("journal.csv");
  int lines = 0;
  for (std::size_t begin = 0, end; (end = text.find("\r\n", begin)) != std::string::npos;
       begin = end + 2, ++lines) {
    ++logged[text.substr(begin, end - begin)];
  }
  // Every piece exactly once: the differences, if any, one by one.
  std::map<std::string, int> all = expected;
  all.insert(logged.begin(), logged.end());
  for (const auto& [piece, ignored] : all) {
    EXPECT_EQ(logged[piece], expected[piece]) << piece;
  }
  EXPECT_LE(at_end.resident_kib, after_tenth.resident_kib + kAllocatorSlackKiB);
  EXPECT_LE(at_end.descriptors, after_tenth.descriptors);
  EXPECT_LE(at_end.temp_files, after_tenth.temp_files);

  std::printf(
      "soak: %d polls (%d failed) and %d clean ones to empty the mailbox, in %.1f s; %d messages "
      "added, "
      "%d journal lines, %d connections, %d accepted QUITs\n",
      polls, failed, clean, std::chrono::duration<double>(elapsed).count(), static_cast<int>(added),
      lines, mailbox->connects, mailbox->quits);
  for (const auto& [fault, n] : faults_drawn)
    std::printf("soak: fault %s: %d polls\n", fault.c_str(), n);
  std::printf("soak: after poll 10: resident %ld KiB, %zu descriptors, %zu temporary files\n",
              after_tenth.resident_kib, after_tenth.descriptors, after_tenth.temp_files);
  std::printf("soak: after the last: resident %ld KiB, %zu descriptors, %zu temporary files\n",
              at_end.resident_kib, at_end.descriptors, at_end.temp_files);
}

}  // namespace
}  // namespace kvmail
