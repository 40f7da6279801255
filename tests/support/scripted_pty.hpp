#pragma once
// A pseudo-terminal for serial tests: the code under test opens the slave path like a
// real port, and a scripted peer thread plays the device on the master side.
//
//   ScriptedPty pty;
//   pty.start(PtyScript().expect({0x01, 0x02}).delay(5ms).send({0x06}));
//   ... open pty.slave_path() and talk ...
//   EXPECT_TRUE(pty.finish()) << pty.report();
//
// The slave is put in raw mode at once (no echo, no translation) and one slave
// descriptor stays open for the life of the fixture, so the pty keeps its settings and
// closing the master makes the slave hang up (reads see POLLHUP / EIO).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace eovanti::test_support {

using Bytes = std::vector<uint8_t>;

class PtyScript {
 public:
  // Reads exactly bytes.size() bytes within the limit and compares them.
  PtyScript& expect(Bytes bytes, std::chrono::milliseconds within = std::chrono::seconds(2));
  // Reads count bytes within the limit, whatever they are.
  PtyScript& read(std::size_t count, std::chrono::milliseconds within = std::chrono::seconds(2));
  PtyScript& send(Bytes bytes);
  PtyScript& delay(std::chrono::milliseconds duration);
  // Closes the master: the slave side sees a hung-up line.
  PtyScript& close_master();
  // Any other step; the argument is the master descriptor. Return false to fail it.
  PtyScript& call(std::string name, std::function<bool(int master_fd)> step);

 private:
  friend class ScriptedPty;
  struct Step {
    enum Kind { Expect, Read, Send, Delay, Close, Call } kind;
    Bytes bytes;
    std::size_t count = 0;
    std::chrono::milliseconds duration{0};
    std::string name;
    std::function<bool(int)> fn;
  };
  std::vector<Step> steps_;
};

class ScriptedPty {
 public:
  ScriptedPty();
  ~ScriptedPty();
  ScriptedPty(const ScriptedPty&) = delete;
  ScriptedPty& operator=(const ScriptedPty&) = delete;

  const std::string& slave_path() const { return slave_path_; }
  // The slave descriptor the fixture holds (the same terminal as any later opening).
  int slave_fd() const { return slave_; }
  int master_fd() const { return master_; }

  // Runs the script on the master in a peer thread (one script at a time).
  void start(PtyScript script);
  // Waits for the script to end (bounded); true when every step succeeded.
  bool finish(std::chrono::milliseconds limit = std::chrono::seconds(5));
  std::vector<std::string> failures() const;
  std::string report() const;
  // Every byte the peer has read so far.
  Bytes received() const;

 private:
  void run(PtyScript script);
  bool read_exactly(std::size_t count, std::chrono::milliseconds within, Bytes& out);
  void add_failure(std::string text);

  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
  std::thread peer_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{true};
  mutable std::mutex mutex_;
  std::vector<std::string> failures_;
  Bytes received_;
};

}  // namespace eovanti::test_support
