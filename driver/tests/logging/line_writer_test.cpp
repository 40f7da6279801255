#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "driver/logging/line_writer.hpp"
#include "driver/logging/log.hpp"

namespace eovanti {
namespace {

using namespace std::chrono_literals;

// A pipe whose read end a thread drains into a string until the write end closes.
class DrainedPipe {
 public:
  explicit DrainedPipe(bool non_blocking_writes, std::size_t capacity = 0) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    if (capacity) ::fcntl(write_fd_, F_SETPIPE_SZ, static_cast<int>(capacity));
    if (non_blocking_writes) ::fcntl(write_fd_, F_SETFL, ::fcntl(write_fd_, F_GETFL) | O_NONBLOCK);
    reader_ = std::thread([this] {
      char chunk[1024];  // small reads: the writer meets a full pipe
      for (;;) {
        const ssize_t n = ::read(read_fd_, chunk, sizeof chunk);
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        text_.append(chunk, static_cast<std::size_t>(n));
        arrived_.notify_all();
      }
    });
  }
  ~DrainedPipe() {
    close_write_end();
    if (reader_.joinable()) reader_.join();
    ::close(read_fd_);
  }
  int write_fd() const { return write_fd_; }
  void close_write_end() {
    if (write_fd_ >= 0) ::close(write_fd_);
    write_fd_ = -1;
  }
  bool wait_for_text(const std::string& text, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return text_ == text; });
  }
  // Everything read, once the write end is closed.
  std::string text() {
    close_write_end();
    if (reader_.joinable()) reader_.join();
    return text_;
  }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string text_;
  std::thread reader_;
};

// Line `seq` of thread `thread`: a varying length, so lines straddle every write and
// buffer boundary.
std::string numbered_line(int thread, int seq) {
  return fmt::format("t{} n{} {}\n", thread, seq, std::string(static_cast<std::size_t>((seq * 7 + thread) % 150), 'x'));
}

// Every thread's lines are present, each whole and exactly once, in the thread's order.
void expect_every_line_in_order(const std::string& text, int threads, int per_thread) {
  std::vector<int> next(static_cast<std::size_t>(threads), 0);
  std::istringstream in(text);
  std::string line;
  int total = 0;
  while (std::getline(in, line)) {
    int thread = -1;
    int seq = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "t%d n%d", &thread, &seq), 2) << "torn line: " << line;
    ASSERT_GE(thread, 0);
    ASSERT_LT(thread, threads);
    ASSERT_EQ(seq, next[static_cast<std::size_t>(thread)]) << "thread " << thread << " out of order";
    ASSERT_EQ(line + "\n", numbered_line(thread, seq)) << "damaged line";
    ++next[static_cast<std::size_t>(thread)];
    ++total;
  }
  EXPECT_EQ(total, threads * per_thread);
  EXPECT_TRUE(text.empty() || text.back() == '\n');
}

void write_from_threads(LineWriter& writer, int threads, int per_thread) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&writer, t, per_thread] {
      for (int i = 0; i < per_thread; ++i) writer.write(numbered_line(t, i));
    });
  }
  for (auto& th : pool) th.join();
}

struct WriterCase {
  const char* name;
  LineWriter::Options options;
  bool non_blocking;
  std::size_t pipe_capacity;
};

std::vector<WriterCase> writer_cases() {
  LineWriter::Options tiny;
  tiny.batch_bytes = 300;
  tiny.max_pending_bytes = 1000;  // callers held back while the pipe is full
  LineWriter::Options no_gather;
  no_gather.gather = 0us;
  return {
      {"defaults", LineWriter::Options{}, false, 0},
      {"no gathering", no_gather, false, 0},
      {"small buffers, small pipe", tiny, false, 4096},
      {"non-blocking descriptor, small pipe", LineWriter::Options{}, true, 4096},
  };
}

TEST(LineWriter, ConcurrentLinesAreWrittenWholeOnceAndInEachThreadsOrder) {
  constexpr int kThreads = 6;
  constexpr int kPerThread = 4000;
  for (const auto& c : writer_cases()) {
    SCOPED_TRACE(c.name);
    DrainedPipe pipe(c.non_blocking, c.pipe_capacity);
    LineWriter writer(pipe.write_fd(), c.options);
    write_from_threads(writer, kThreads, kPerThread);
    writer.flush();
    // Everything handed over before the flush is through the descriptor already: a line
    // still waiting would now meet a closed descriptor.
    pipe.close_write_end();
    expect_every_line_in_order(pipe.text(), kThreads, kPerThread);
  }
}

// Two writers on one small pipe stand for two processes that share it: each line still
// arrives whole, never cut by the other's lines.
TEST(LineWriter, LinesStayWholeBesideAnotherWriterOfThePipe) {
  DrainedPipe pipe(false, 4096);
  {
    LineWriter::Options big_batches;
    big_batches.gather = 2ms;
    LineWriter first(pipe.write_fd(), big_batches);
    LineWriter second(pipe.write_fd(), big_batches);
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; ++t) {
      pool.emplace_back([&first, &second, t] {
        for (int i = 0; i < 3000; ++i) (t % 2 ? second : first).write(numbered_line(t, i));
      });
    }
    for (auto& th : pool) th.join();
  }
  expect_every_line_in_order(pipe.text(), 4, 3000);
}

TEST(LineWriter, LinesLeftAtDestructionAreWritten) {
  DrainedPipe pipe(false);
  {
    LineWriter::Options slow;
    slow.gather = 200ms;  // the lines after the first are still waiting when the writer goes
    LineWriter writer(pipe.write_fd(), slow);
    write_from_threads(writer, 3, 500);
  }
  expect_every_line_in_order(pipe.text(), 3, 500);
}

TEST(LineWriter, ALineAfterAQuietTimeIsWrittenWithoutWaitingForMore) {
  DrainedPipe pipe(false);
  LineWriter::Options long_gather;
  long_gather.gather = 30s;
  LineWriter writer(pipe.write_fd(), long_gather);
  writer.write("t0 n0 first\n");
  // Only the lines that follow a write are gathered: the first one reaches the reader
  // without a flush and long before the gathering time (a bound, no speed asserted).
  EXPECT_TRUE(pipe.wait_for_text("t0 n0 first\n", 10s));
}

// A lone line or two leave the writer waiting for the next line, not gathering: each
// is written without waiting for more, even soon after the one before. (A third write in
// a row close after those makes the writer gather after it.)
TEST(LineWriter, ALoneLineOrTwoLeaveTheWriterReadyForTheNextOne) {
  DrainedPipe pipe(false);
  LineWriter::Options long_gather;
  long_gather.gather = 30s;
  LineWriter writer(pipe.write_fd(), long_gather);
  std::string expected;
  for (int i = 0; i < 3; ++i) {
    const std::string line = numbered_line(0, i);
    expected += line;
    writer.write(line);
    ASSERT_TRUE(pipe.wait_for_text(expected, 10s)) << "line " << i;
    // The writer looks for more lines as soon as its write returns: by now it waits for
    // the next one (ordering only, no speed asserted).
    std::this_thread::sleep_for(100ms);
  }
}

// A bounded flush: true once everything is written; false, after the bound, when the
// descriptor takes nothing more (a pipe that nobody reads), instead of waiting forever.
TEST(LineWriter, BoundedFlushReportsLinesTheDescriptorDoesNotTake) {
  {
    DrainedPipe pipe(false);
    LineWriter writer(pipe.write_fd());
    for (int i = 0; i < 100; ++i) writer.write(numbered_line(0, i));
    EXPECT_TRUE(writer.flush_for(10s));
    pipe.close_write_end();
    expect_every_line_in_order(pipe.text(), 1, 100);
  }
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::size_t drained = 0;
  std::thread reader;
  {
    LineWriter writer(fds[1]);
    const std::string line(999, 'x');
    for (int i = 0; i < 200; ++i) writer.write(line + "\n");  // more than a pipe holds
    EXPECT_FALSE(writer.flush_for(200ms));
    // Someone reads at last: the writer ends once everything is out.
    reader = std::thread([&] {
      char chunk[4096];
      ssize_t n;
      while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) drained += static_cast<std::size_t>(n);
    });
    EXPECT_TRUE(writer.flush_for(10s));
  }
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(drained, 200u * 1000u);
}

// Runs in a child process of its own: logs from several threads through the process
// logger on standard output (a file), then ends as asked.
void log_from_threads_then_end(const char* path, bool quick) {
  std::fflush(stdout);  // what the test runner printed stays out of the file
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(fd, STDOUT_FILENO);
  ::setenv("NO_COLOR", "1", 1);
  ::unsetenv("EOVANTI_LOG");
  install_logging();
  std::vector<std::thread> pool;
  for (int t = 0; t < 4; ++t) {
    pool.emplace_back([t] {
      for (int i = 0; i < 3000; ++i) {
        const std::string line = numbered_line(t, i);
        log_info(log_target::server, "{}", std::string_view(line).substr(0, line.size() - 1));
      }
    });
  }
  for (auto& th : pool) th.join();
  if (quick) std::quick_exit(0);
  std::exit(0);
}

// A process that ends normally (exit, or quick_exit as the driver does) leaves every
// line it logged in its standard output.
TEST(ProcessLogger, ANormalExitWritesEveryLine) {
  // The child runs this test alone in a fresh process, where no logger is installed yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto path =
      (std::filesystem::temp_directory_path() / fmt::format("eovanti-log-exit-{}.txt", ::getpid())).string();
  if (!std::getenv("EOVANTI_TEST_LOG_PATH")) ::setenv("EOVANTI_TEST_LOG_PATH", path.c_str(), 1);
  const char* out = std::getenv("EOVANTI_TEST_LOG_PATH");
  for (const bool quick : {true, false}) {
    SCOPED_TRACE(quick ? "quick_exit" : "exit");
    EXPECT_EXIT(log_from_threads_then_end(out, quick), ::testing::ExitedWithCode(0), "");
    std::ifstream in(out);
    std::string text;
    std::string line;
    while (std::getline(in, line)) {
      // "2026-…Z  INFO e_ovanti_driver::server: t1 n2 xx…": the message only.
      const std::string_view marker = "e_ovanti_driver::server: ";
      const auto at = line.find(marker);
      ASSERT_NE(at, std::string::npos) << line;
      text += line.substr(at + marker.size()) + "\n";
    }
    std::filesystem::remove(out);
    expect_every_line_in_order(text, 4, 3000);
  }
}

}  // namespace
}  // namespace eovanti
