#pragma once
// Whole lines to a file descriptor, written by a thread of their own in batches, so that a
// thread that logs never waits for the write (nor for a pipe's reader to be woken).
//
// Every line handed over is written, whole and never interleaved with another, in the
// order of the calls (so each thread's lines keep their order). A line that comes after a
// quiet time is written at once; while lines keep coming (the last write took several
// hand-overs, more came during it, or it was the third in a row each within two
// gathering times of the one before), the writer lets those of the next short moment
// (`gather`) join into one write, so a process killed without warning loses at most the
// lines of that moment. A lone line or two leave the writer waiting without a timer.
// On a pipe or socket, batches go out in pieces of whole lines of at most PIPE_BUF
// bytes, so that no write mixes a line with what other processes write to it. flush()
// waits until every line handed over before it is written; the process logger calls it
// when the process exits normally.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace eovanti {

class LineWriter {
 public:
  struct Options {
    // While lines keep coming, how long the writer lets further lines gather after a
    // write before the next one.
    std::chrono::microseconds gather{500};
    // A batch this large is written at once.
    std::size_t batch_bytes = 64 * 1024;
    // Callers wait while this much is waiting for the writer (the descriptor is slower
    // than the lines come), as a direct write would make them wait.
    std::size_t max_pending_bytes = 1024 * 1024;
  };

  // The descriptor stays the caller's: it is not closed.
  explicit LineWriter(int fd);
  LineWriter(int fd, Options options);
  // Writes what is left, then ends the thread.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Hands over one or more whole lines (each ending with a line feed).
  void write(std::string_view lines);
  // Returns once everything handed over before the call is written (or failed to be).
  void flush();
  // The same, waiting at most `limit`; false when lines handed over before the call are
  // still waiting then (the descriptor does not take them).
  bool flush_for(std::chrono::milliseconds limit);

 private:
  void run();

  const int fd_;
  const Options options_;
  const bool atomic_pieces_;  // a pipe or socket: written in pieces of whole lines of at most PIPE_BUF bytes
  std::mutex mutex_;
  std::condition_variable lines_come_;    // the writer waits for a first line
  std::condition_variable batch_ready_;   // the writer gathers; woken early by a full batch or a flush
  std::condition_variable written_;       // flush and callers held back by a full buffer
  std::string pending_;
  std::size_t pending_handovers_ = 0;  // calls of write() whose lines are in pending_
  // The writer thread's own: when it last wrote, and how many writes in a row came
  // within two gathering times of the one before.
  std::chrono::steady_clock::time_point last_write_{};
  std::size_t close_writes_ = 0;
  std::uint64_t handed_over_ = 0;  // bytes, since the start
  std::uint64_t done_ = 0;         // bytes written (or given up on), since the start
  std::uint64_t flush_target_ = 0;  // a flush waits until done_ reaches it
  bool idle_ = false;              // the writer waits for a first line
  bool stopping_ = false;
  std::once_flag started_;
  std::thread thread_;
};

}  // namespace eovanti
