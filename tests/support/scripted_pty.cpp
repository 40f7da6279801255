/*
 * Plays a scripted device on the master side of a pseudo-terminal whose slave path the code under
 * test opens. PtyScript collects steps through chained calls, and start runs them in order on a
 * thread. read_exactly gathers bytes for expect and read steps and logs every byte into received_,
 * while failures are stored under a mutex. finish waits for done_, stops a script that overruns
 * and joins, after which failures and received can be read.
 */
#include "tests/support/scripted_pty.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace eovanti::test_support {

using Clock = std::chrono::steady_clock;

PtyScript& PtyScript::expect(Bytes bytes, std::chrono::milliseconds within) {
  // Each builder fills only the step values its kind uses, leaves the rest empty and returns the
  // script so that calls chain.
  steps_.push_back({Step::Expect, std::move(bytes), 0, within, {}, {}});
  return *this;
}
PtyScript& PtyScript::read(std::size_t count, std::chrono::milliseconds within) {
  steps_.push_back({Step::Read, {}, count, within, {}, {}});
  return *this;
}
PtyScript& PtyScript::send(Bytes bytes) {
  steps_.push_back({Step::Send, std::move(bytes), 0, {}, {}, {}});
  return *this;
}
PtyScript& PtyScript::delay(std::chrono::milliseconds duration) {
  steps_.push_back({Step::Delay, {}, 0, duration, {}, {}});
  return *this;
}
PtyScript& PtyScript::close_master() {
  steps_.push_back({Step::Close, {}, 0, {}, {}, {}});
  return *this;
}
PtyScript& PtyScript::call(std::string name, std::function<bool(int)> step) {
  steps_.push_back({Step::Call, {}, 0, {}, std::move(name), std::move(step)});
  return *this;
}

ScriptedPty::ScriptedPty() {
  char name[256] = {};
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    throw std::runtime_error(fmt::format("openpty: {}", std::strerror(errno)));
  }
  // The slave is then put in raw mode so every byte passes unchanged, with no echo or line
  // editing.
  slave_path_ = name;
  termios tio{};
  ::tcgetattr(slave_, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(slave_, TCSANOW, &tio);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

ScriptedPty::~ScriptedPty() {
  stop_ = true;
  if (peer_.joinable()) peer_.join();
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

void ScriptedPty::start(PtyScript script) {
  // A previous run is joined first, so only one script thread uses the master at a time.
  if (peer_.joinable()) peer_.join();
  done_ = false;
  peer_ = std::thread([this, s = std::move(script)]() mutable { run(std::move(s)); });
}

bool ScriptedPty::finish(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done_ && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!done_) {
    add_failure("the script did not end in time");
    // Raising stop_ makes the thread's loops leave at their next check, so the join below returns.
    stop_ = true;
  }
  if (peer_.joinable()) peer_.join();
  // Cleared so that a later start can run; failures from earlier runs stay and still count in the
  // result.
  stop_ = false;
  return failures().empty();
}

std::vector<std::string> ScriptedPty::failures() const {
  std::lock_guard lock(mutex_);
  return failures_;
}

std::string ScriptedPty::report() const { return fmt::format("{}", fmt::join(failures(), "\n")); }

Bytes ScriptedPty::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void ScriptedPty::add_failure(std::string text) {
  std::lock_guard lock(mutex_);
  failures_.push_back(std::move(text));
}

bool ScriptedPty::read_exactly(std::size_t count, std::chrono::milliseconds within, Bytes& out) {
  const auto deadline = Clock::now() + within;
  while (out.size() < count) {
    if (stop_ || Clock::now() >= deadline) return false;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 5) <= 0) continue;
    uint8_t buffer[256];
    // Reading at most the bytes still wanted leaves later bytes for the next step; the master is
    // non-blocking, so an empty read just loops.
    const std::size_t want = std::min(sizeof buffer, count - out.size());
    const ssize_t n = ::read(master_, buffer, want);
    if (n > 0) {
      out.insert(out.end(), buffer, buffer + n);
      std::lock_guard lock(mutex_);
      received_.insert(received_.end(), buffer, buffer + n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    } else if (p.revents & (POLLHUP | POLLERR)) {
      // No slave open at the moment: wait for the code under test to open it.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

void ScriptedPty::run(PtyScript script) {
  for (std::size_t i = 0; i < script.steps_.size() && !stop_; ++i) {
    auto& step = script.steps_[i];
    switch (step.kind) {
      case PtyScript::Step::Expect: {
        Bytes got;
        // A short read and a wrong byte are reported alike, with both sequences shown in hex.
        if (!read_exactly(step.bytes.size(), step.duration, got) || got != step.bytes) {
          add_failure(fmt::format("step {}: expected {:02X} got {:02X}", i, fmt::join(step.bytes, " "),
                                  fmt::join(got, " ")));
          // Setting i to the step count ends the loop after this step, so no later step runs once
          // one fails.
          i = script.steps_.size();
        }
        break;
      }
      case PtyScript::Step::Read: {
        Bytes got;
        if (!read_exactly(step.count, step.duration, got)) {
          add_failure(fmt::format("step {}: expected {} bytes, got {}", i, step.count, got.size()));
          i = script.steps_.size();
        }
        break;
      }
      case PtyScript::Step::Send: {
        std::size_t done = 0;
        while (done < step.bytes.size() && !stop_) {
          const ssize_t n = ::write(master_, step.bytes.data() + done, step.bytes.size() - done);
          if (n > 0) {
            done += static_cast<std::size_t>(n);
          } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            add_failure(fmt::format("step {}: write failed: {}", i, std::strerror(errno)));
            break;
          } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }
        break;
      }
      case PtyScript::Step::Delay: {
        const auto until = Clock::now() + step.duration;
        while (!stop_ && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        break;
      }
      case PtyScript::Step::Close:
        ::close(master_);
        // Later steps then see -1 as the master descriptor.
        master_ = -1;
        break;
      case PtyScript::Step::Call:
        // The callback gets the master descriptor and reports success; false stops the script the
        // same way a failed expect does.
        if (!step.fn(master_)) {
          add_failure(fmt::format("step {}: {} failed", i, step.name));
          i = script.steps_.size();
        }
        break;
    }
  }
  // Set after the last step or after a stop, and this is what finish waits for.
  done_ = true;
}

}  // namespace eovanti::test_support
