#include "driver/logging/line_writer.hpp"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>

namespace eovanti {

namespace {

// Set in a child made by fork: the writer thread stayed in the parent, so the child
// writes its own lines directly (and leaves the parent's pending lines to the parent).
std::atomic<bool> g_forked_child{false};

void note_fork_once() {
  static const bool registered = [] {
    ::pthread_atfork(nullptr, nullptr, [] { g_forked_child.store(true, std::memory_order_relaxed); });
    return true;
  }();
  (void)registered;
}

// Writes the whole text, resuming after partial writes and interruptions. A descriptor
// that fails otherwise loses this text, as a failed write of the line itself would.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
    } else {
      return;
    }
  }
}

// A pipe or socket may have other writers (processes sharing it): a write of at most
// PIPE_BUF bytes to a pipe is never mixed with theirs, so batches go out in pieces of
// whole lines within that size. A line longer than that goes alone, as it would have.
bool shared_stream(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

void write_lines(int fd, std::string_view lines, bool in_atomic_pieces) {
  if (!in_atomic_pieces) {
    write_all(fd, lines);
    return;
  }
  while (!lines.empty()) {
    std::size_t end = lines.size();
    if (end > PIPE_BUF) {
      const auto last = lines.rfind('\n', PIPE_BUF - 1);
      end = last != std::string_view::npos ? last + 1 : std::min(lines.find('\n'), lines.size() - 1) + 1;
    }
    write_all(fd, lines.substr(0, end));
    lines.remove_prefix(end);
  }
}

// Above this, the space a batch took is given back once it is written.
constexpr std::size_t kKeptBatchCapacity = 256 * 1024;

}  // namespace

LineWriter::LineWriter(int fd) : LineWriter(fd, Options{}) {}

LineWriter::LineWriter(int fd, Options options) : fd_(fd), options_(options), atomic_pieces_(shared_stream(fd)) {
  note_fork_once();
}

LineWriter::~LineWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  lines_come_.notify_one();
  batch_ready_.notify_one();
  written_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LineWriter::write(std::string_view lines) {
  if (g_forked_child.load(std::memory_order_relaxed)) {
    write_lines(fd_, lines, atomic_pieces_);
    return;
  }
  // The thread starts with the first line: a process that logs nothing has none.
  std::call_once(started_, [this] {
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "log-writer");
  });
  bool wake_writer = false;
  bool batch_full = false;
  {
    std::unique_lock lock(mutex_);
    if (pending_.size() >= options_.max_pending_bytes) {
      written_.wait(lock, [&] { return pending_.size() < options_.max_pending_bytes || stopping_; });
    }
    pending_ += lines;
    ++pending_handovers_;
    handed_over_ += lines.size();
    wake_writer = idle_;
    batch_full = !idle_ && pending_.size() >= options_.batch_bytes;
  }
  if (wake_writer) lines_come_.notify_one();
  if (batch_full) batch_ready_.notify_one();
}

void LineWriter::flush() {
  if (g_forked_child.load(std::memory_order_relaxed)) return;
  std::unique_lock lock(mutex_);
  const std::uint64_t target = handed_over_;
  if (done_ >= target) return;
  if (flush_target_ < target) flush_target_ = target;
  batch_ready_.notify_one();
  written_.wait(lock, [&] { return done_ >= target; });
}

bool LineWriter::flush_for(std::chrono::milliseconds limit) {
  if (g_forked_child.load(std::memory_order_relaxed)) return true;
  std::unique_lock lock(mutex_);
  const std::uint64_t target = handed_over_;
  if (done_ >= target) return true;
  if (flush_target_ < target) flush_target_ = target;
  batch_ready_.notify_one();
  return written_.wait_for(lock, limit, [&] { return done_ >= target; });
}

void LineWriter::run() {
  std::string batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    idle_ = true;
    lines_come_.wait(lock, [&] { return !pending_.empty() || stopping_; });
    idle_ = false;
    // The first line after a quiet time goes out at once. A batch of several hand-overs,
    // lines that came while it was written, or writes that follow each other closely show
    // that more keep coming: those of the next moment join into one write. Otherwise the
    // writer waits for the next line without a timer, so a lone line or two now and then
    // cost a wake-up and a write each.
    while (!pending_.empty()) {
      batch.swap(pending_);
      const bool several = pending_handovers_ > 1;
      pending_handovers_ = 0;
      lock.unlock();
      write_lines(fd_, batch, atomic_pieces_);
      const std::size_t n = batch.size();
      batch.clear();
      if (batch.capacity() > kKeptBatchCapacity) batch.shrink_to_fit();
      const auto written_at = std::chrono::steady_clock::now();
      close_writes_ = written_at - last_write_ < 2 * options_.gather ? close_writes_ + 1 : 0;
      last_write_ = written_at;
      lock.lock();
      done_ += n;
      written_.notify_all();
      const bool stream = close_writes_ >= 2;  // a third write close after the two before
      if (options_.gather.count() > 0 && !stopping_ && (several || stream || !pending_.empty())) {
        batch_ready_.wait_for(lock, options_.gather, [&] {
          return stopping_ || flush_target_ > done_ || pending_.size() >= options_.batch_bytes;
        });
      }
    }
    if (stopping_) return;
  }
}

}  // namespace eovanti
