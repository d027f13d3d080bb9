// A scanner on the far end of a socket pair that answers each command frame as its script says:
// the tests of the command exchange and of the stores that read from the scanner use it.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "TarnXScannerInterface/ScannerComm.h"

namespace tarnx::test {

struct Answer {
  std::uint8_t code = kReplySuccess;
  std::vector<std::uint8_t> data;
  bool silent = false;         // send nothing
  bool bad_checksum = false;
  int echo = -1;               // command echo to send instead of the command
  int id = -1;                 // write-id echo to send instead of the id
  int stale_before = 0;        // replies with the previous id sent first
};

struct ReceivedFrame {
  std::uint8_t command = 0;
  std::uint8_t write_id = 0;
  std::vector<std::uint8_t> data;
  bool checksum_ok = false;
};

class ScriptedScanner {
 public:
  // Answers frames on `fd` (owned); when the script is used up, `fallback` answers (success with
  // no data unless set).
  explicit ScriptedScanner(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~ScriptedScanner() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }

  void Script(std::vector<Answer> answers) {
    std::lock_guard lock(mu_);
    script_.assign(answers.begin(), answers.end());
  }
  void SetFallback(Answer a) {
    std::lock_guard lock(mu_);
    fallback_ = std::move(a);
  }
  // Answers depend on the frame (a scanner's behaviour per command).
  void SetResponder(std::function<Answer(const ReceivedFrame&)> f) {
    std::lock_guard lock(mu_);
    responder_ = std::move(f);
  }
  std::vector<ReceivedFrame> frames() const {
    std::lock_guard lock(mu_);
    return frames_;
  }

 private:
  bool ReadFull(std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      const ssize_t r = ::read(fd_, p, n);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }
  void Send(const std::vector<std::uint8_t>& bytes) {
    (void)!::write(fd_, bytes.data(), bytes.size());
  }

  void Run() {
    for (;;) {
      std::uint8_t head[4];
      if (!ReadFull(head, 4)) return;
      ReceivedFrame f;
      f.command = head[1];
      f.write_id = head[2];
      std::vector<std::uint8_t> rest(std::size_t{head[3]} + 2);
      if (!ReadFull(rest.data(), rest.size())) return;
      f.data.assign(rest.begin(), rest.end() - 2);
      std::vector<std::uint8_t> all(head, head + 4);
      all.insert(all.end(), f.data.begin(), f.data.end());
      const std::uint16_t c = FrameChecksum(all);
      f.checksum_ok = rest[rest.size() - 2] == (c & 0xFF) && rest.back() == (c >> 8);
      Answer a;
      {
        std::lock_guard lock(mu_);
        frames_.push_back(f);
        if (!script_.empty()) {
          a = script_.front();
          script_.pop_front();
        } else if (responder_) {
          a = responder_(f);
        } else {
          a = fallback_;
        }
      }
      if (a.silent) continue;
      for (int i = 0; i < a.stale_before; ++i) {
        const std::uint8_t old = f.write_id == 0 ? 127 : static_cast<std::uint8_t>(f.write_id - 1);
        Send(EncodeReplyFrame(f.command, old, kReplySuccess, {}));
      }
      std::vector<std::uint8_t> reply = EncodeReplyFrame(
          a.echo >= 0 ? static_cast<std::uint8_t>(a.echo) : f.command,
          a.id >= 0 ? static_cast<std::uint8_t>(a.id) : f.write_id, a.code, a.data);
      if (a.bad_checksum) reply.back() ^= 0x01;
      Send(reply);
    }
  }

  int fd_;
  mutable std::mutex mu_;
  std::deque<Answer> script_;
  Answer fallback_;
  std::function<Answer(const ReceivedFrame&)> responder_;
  std::vector<ReceivedFrame> frames_;
  std::thread thread_;
};

// A connected pair: the exchange's transport on one end, the scripted scanner on the other.
struct ScannerLink {
  ScannerLink() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    host_fd = fds[0];
    transport = std::make_unique<FdTransport>(fds[0], 100);
    scanner = std::make_unique<ScriptedScanner>(fds[1]);
  }
  ~ScannerLink() {
    scanner.reset();
    ::close(host_fd);
  }
  int host_fd;
  std::unique_ptr<FdTransport> transport;
  std::unique_ptr<ScriptedScanner> scanner;
};

}  // namespace tarnx::test
