// bench-bill-floor: the floor of a new bill's own time on this machine. Per bill it does
// only the work that any driver must do, with the driver's sizes and settings, and
// nothing else (no JSON reading, validation, device frames or log lines):
//
//   - one BILL text of the benchmark's shape and size arrives over a loopback TLS
//     WebSocket (Beast over OpenSSL, TLS 1.2 or later, the peer's name verified against
//     the roots given, like the driver's link); the service side is the stand-in
//     library of tools/saas_standin, on other threads of this process;
//   - the SHA-256 of the bill's text (driver/model's sha256_hex, the request hash);
//   - the journal's work through the driver's own functions (driver/operations) on a
//     real SQLite file (WAL, synchronous=FULL, as the driver opens it): the two lookups
//     of the key, the read of interrupted certifications whose open invoice must be
//     abandoned before the next opening, then the three durable writes, "EN_COURS"
//     before the opening, the closing mark, and the "CERTIFIEE" record with its result;
//   - one reply of the BILL_RESULT's size (the driver's own writer, once) sent back.
//
// The "driver" side runs on one thread with blocking calls, pinned to --driver-cpus; the
// service side on --load-cpus. With --hand-off, the link's thread hands each bill's
// journal work (and waits) to a second thread and writes the reply once that thread
// hands it back, as a driver must whose I/O threads never block: two thread wake-ups
// per bill. Each bill is timed from the service's send to the reply
// received (as bench-load times the driver); the journal's fsync/fdatasync time, read
// from bench-probe's counters (this program runs with libbench-probe.so preloaded and
// EOVANTI_BENCH_PROBE set, as the driver does in bench/run), is taken out, as for the
// driver's own time, and so is the time of the sleeps --device-sleeps adds (with them it
// shows what a device's waits add in wake-ups and cold caches alone). They come where the
// rules put the device's commands (status, client, opening, lines, subtotal, payment,
// closing): the first (the status query's) before the read of interrupted
// certifications, the second (the client block's) before the "EN_COURS" mark, the last
// (the closing command's) between the closing mark and the record, the others between
// the two marks. The CPU time of the driver's threads per bill is measured too. With
// --replay, the floor of a replay: per bill only the text in, its SHA-256 and the reply
// out, no journal work (the driver answers a replay of a bill it certified lately from
// memory). With --event-loop as well, the link's reads and writes go through an event
// loop run by its one thread, as the driver's do, instead of a thread waiting in the
// read; with --own-process, the driver's side runs in a process of its own (this
// program started again), as the driver does beside the service. With --message-work
// as well, the driver's side also reads each text as the driver reads a BILL (the
// message parsed, the request hash of the bill's canonical form) and answers with the
// result text carrying the bill's request id (with --log-line, logging the driver's two
// lines for it through the driver's logger); with --driver-side-port it runs only the
// driver's side, linked to a service listening on that loopback port (bench-load, which
// then times it as it times the driver). The figures go to
// --results as "key value" lines, and with --latencies each timed bill's round trip is
// added to that file (bench/run runs the floors of a replay in rounds and joins them).
// Not a test: nothing here is registered with CTest.

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "bench/bench_probe.hpp"
#include "bench/floor_ws_link.hpp"
#include "driver/errors/driver_error.hpp"
#include "driver/logging/log.hpp"
#include "driver/model/canonical_bill_json.hpp"
#include "driver/model/invoice_result.hpp"
#include "driver/operations/certification_marks.hpp"
#include "driver/operations/certified_operations.hpp"
#include "driver/operations/operation_journal.hpp"
#include "driver/ws_client/bill_result_messages.hpp"
#include "driver/ws_client/command_dispatch.hpp"
#include "driver/ws_client/incoming_msg.hpp"
#include "tools/saas_standin/standin_server.hpp"

namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

// A bill of the shape bench-load sends (bench_load.cpp's bill_payload), key and numbers
// made from the run's tag and the bill's index.
std::string bill_text(const std::string& tag, std::size_t index) {
  const std::string number = fmt::format("{}-{:06}", tag, index);
  return fmt::format(
      R"({{"type":"BILL","_reqId":"bench-req-{:06}","invoiceId":"INV-{}","payload":{{"idempotency_key":"bench-{}",)"
      R"("operator_id":"OP01","operator_name":"Banc d'essai","client_type":"PP","client_name":"Client comptoir",)"
      R"("isf":"ISF-BENCH-0001","invoice_number":"FV-{}","price_mode":"TTC","vt":"FV","products":[)"
      R"({{"label":"Sac de riz 25 kg","tax":"B","price":17500,"quantity":2}},)"
      R"({{"label":"Huile 1 L","tax":"B","price":1250.5,"quantity":1.5}}],)"
      R"("payments":[{{"mode":"V","amount":36875.75}}]}}}})",
      index, number, number, number);
}

// A certified result with the simulated device's field sizes.
eovanti::CreateInvoiceResult bench_result(std::size_t index) {
  eovanti::CreateInvoiceResult r;
  r.qr_code = fmt::format("https://verif.e-mcf.bf/?nim=SIMU0001&c=ABCD-EFGH-IJKL-MNOP-QRST&n={:08}&t=36875.75", index);
  r.security_code = "ABCD-EFGH-IJKL-MNOP-QRST";
  r.nim = "SIMU0001";
  r.ifu = "00000000A";
  r.invoice_number = fmt::format("FV-{:08}", index);
  r.datetime = "2026-12-14 22:00:00";
  r.bill_counter = fmt::format("{}", index);
  r.total_counter = fmt::format("{}", index);
  r.bill_type = "FV";
  r.mcf_reference = fmt::format("SIMU0001-{:08}", index);
  r.total_amount = "36875.75";
  return r;
}

bool pin_this_thread(const std::string& cpus) {
  if (cpus.empty()) return true;
  cpu_set_t set;
  CPU_ZERO(&set);
  std::size_t at = 0;
  while (at < cpus.size()) {
    std::size_t end = cpus.find(',', at);
    if (end == std::string::npos) end = cpus.size();
    const std::string part = cpus.substr(at, end - at);
    const std::size_t dash = part.find('-');
    const int first = std::stoi(part.substr(0, dash));
    const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
    for (int c = first; c <= last; ++c) CPU_SET(c, &set);
    at = end + 1;
  }
  return ::pthread_setaffinity_np(::pthread_self(), sizeof(set), &set) == 0;
}

double cpu_ms_of(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double thread_cpu_ms() { return cpu_ms_of(CLOCK_THREAD_CPUTIME_ID); }
double process_cpu_ms() { return cpu_ms_of(CLOCK_PROCESS_CPUTIME_ID); }

const eovanti::bench::ProbeCounters* map_probe(const char* path) {
  if (!path || !*path) return nullptr;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  void* memory = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  return memory == MAP_FAILED ? nullptr : static_cast<const eovanti::bench::ProbeCounters*>(memory);
}

struct SyncReading {
  std::uint64_t calls = 0, ns = 0, sleep_ns = 0;
};

// Nearest-rank percentile.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto k = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(k, 1, values.size()) - 1];
}

struct Options {
  std::string cert, key, roots, dir, driver_cpus, load_cpus, results, latencies;
  std::size_t bills = 500;
  std::size_t warmup = 10;
  std::size_t device_sleeps = 0;
  bool replay = false;
  bool event_loop = false;
  bool own_process = false;
  bool hand_off = false;
  bool message_work = false;
  // With --message-work: the driver's two lines for each bill ("BILL reçu", and the
  // result's "CERTIFIED" line), through the driver's logger and its writer thread.
  bool log_line = false;
  // Threads running the event loop of --event-loop: 1, or as many as the driver's
  // runtime has, whose scheduler then hands the wait in the event loop over between them.
  std::size_t loop_threads = 1;
  // The driver's side alone, linked to the service on this loopback port: set in the
  // process --own-process starts, or given to link this floor to bench-load.
  std::uint16_t driver_side_port = 0;
  std::string tag;
};

// A second thread that runs what the link's thread hands it, one job at a time, the
// link's thread waiting for it to hand the job back: the blocking pool's part.
class BlockingThread {
 public:
  explicit BlockingThread(const std::string& cpus) : thread_([this, cpus] {
    pin_this_thread(cpus);
    loop();
  }) {}
  BlockingThread(const BlockingThread&) = delete;
  BlockingThread& operator=(const BlockingThread&) = delete;
  ~BlockingThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    handed_.notify_one();
    thread_.join();
  }

  // Runs `job` on the second thread and returns once it has; its exception comes back.
  void run(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    job_ = std::move(job);
    done_ = false;
    error_ = nullptr;
    handed_.notify_one();
    back_.wait(lock, [this] { return done_; });
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      handed_.wait(lock, [this] { return stopping_ || job_; });
      if (!job_) return;
      std::function<void()> job = std::move(job_);
      job_ = nullptr;
      lock.unlock();
      std::exception_ptr error;
      try {
        job();
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      error_ = error;
      done_ = true;
      back_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable handed_, back_;
  std::function<void()> job_;
  bool done_ = false, stopping_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

// The journal's work of one new bill, with the device's waits where its commands come.
void certify_floor_bill(eovanti::OperationJournal& journal, const std::string& key, const std::string& hash,
                        std::size_t index, std::size_t device_sleeps) {
  const std::string kind = "korvane";
  // What a device's answers cost besides their wait: the thread sleeps and wakes.
  std::size_t waits_left = device_sleeps;
  const auto device_wait = [&waits_left] {
    if (waits_left == 0) return;
    --waits_left;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  for (int lookup = 0; lookup < 2; ++lookup) {
    auto found = eovanti::lookup_certified_operation(journal, key, hash);
    if (!found || *found) throw std::runtime_error("lookup: " + (found ? key + " found" : eovanti::error_display(found.error())));
  }
  if (device_sleeps >= 2) device_wait();  // status
  auto interrupted = eovanti::interrupted_rows(journal);
  if (!interrupted || !interrupted->openings.empty() || !interrupted->closings.empty())
    throw std::runtime_error("interrupted rows: " + (interrupted ? std::string("some found")
                                                                 : eovanti::error_display(interrupted.error())));
  if (device_sleeps >= 3) device_wait();  // client block
  const auto now = std::chrono::system_clock::now();
  if (auto r = eovanti::mark_invoice_opening(journal, key, hash, kind, now); !r)
    throw std::runtime_error(eovanti::error_display(r.error()));
  while (waits_left > 1) device_wait();  // opening, lines, subtotal, payment
  if (auto r = eovanti::mark_invoice_closing(journal, key, now); !r)
    throw std::runtime_error(eovanti::error_display(r.error()));
  device_wait();  // closing: it goes out once its mark is written
  const eovanti::CreateInvoiceResult result = bench_result(index);
  if (auto r = eovanti::record_certified_operation(journal, key, hash, kind, result, now); !r)
    throw std::runtime_error(eovanti::error_display(r.error()));
}

// The reply every replay gets.
std::string replay_text(const std::string& tag) {
  return eovanti::bill_result_message(fmt::format("INV-{}-{:06}", tag, 0), bench_result(0), "bench-req-000000");
}

// The reply to one bill's text with the driver's own reading of it: the message parsed
// into its command, the request hash of the bill's canonical form, and the result text
// carrying the invoice id and the request id the message gave.
std::string answer_as_the_driver(const std::string& text, bool log_line) {
  std::optional<std::string> request_id;
  auto message = eovanti::incoming_msg_from_str(text, request_id);
  if (!message || !std::holds_alternative<eovanti::IncomingCertify>(*message))
    throw std::runtime_error("not a BILL: " + text.substr(0, 80));
  const auto& bill = std::get<eovanti::IncomingCertify>(*message);
  if (eovanti::bill_request_hash(bill.payload).empty()) throw std::runtime_error("no request hash");
  if (log_line) eovanti::log_bill_received(bill.invoice_id);
  return eovanti::bill_result_message(bill.invoice_id, bench_result(0), request_id);
}

// The floor of a replay on an event loop: the same work as the blocking loop's, but
// each read and write is started and completed by the one thread that runs `io`, as an
// event-driven link's are (the thread waits in the event loop, not in the read). Ends
// when the service closes the link.
void replay_on_event_loop(boost::asio::io_context& io, FloorLink& ws, const std::string& reply, bool message_work,
                          bool log_line, std::size_t loop_threads, const std::string& cpus, std::vector<double>& cpu_ms) {
  boost::beast::flat_buffer buffer;
  double cpu_before = 0;
  // With several threads a bill may start on one and end on another: the process's CPU
  // time then counts (it has no other busy thread).
  auto cpu_now = loop_threads > 1 ? process_cpu_ms : thread_cpu_ms;
  std::string answer;
  std::function<void()> read_next = [&] {
    cpu_before = cpu_now();
    ws.async_read(buffer, [&](boost::system::error_code ec, std::size_t) {
      if (ec) return;  // the service closed the link: all bills done
      const std::string text = boost::beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      if (message_work) {
        answer = answer_as_the_driver(text, log_line);
      } else if (eovanti::sha256_hex(text).empty()) {
        throw std::runtime_error("no request hash");
      }
      ws.async_write(boost::asio::buffer(message_work ? answer : reply), [&](boost::system::error_code write_ec,
                                                                               std::size_t) {
        if (write_ec) throw boost::system::system_error(write_ec);
        cpu_ms.push_back(cpu_now() - cpu_before);
        read_next();
      });
    });
  };
  read_next();
  // One operation of the link is outstanding at a time, so its handlers never run at
  // once, on however many threads.
  std::vector<std::thread> others;
  std::mutex failed_mutex;
  std::exception_ptr failed;
  auto run = [&] {
    try {
      io.run();
    } catch (...) {
      std::lock_guard lock(failed_mutex);
      if (!failed) failed = std::current_exception();
      io.stop();
    }
  };
  for (std::size_t i = 1; i < loop_threads; ++i) others.emplace_back([&] {
    pin_this_thread(cpus);
    run();
  });
  run();
  for (auto& thread : others) thread.join();
  if (failed) std::rethrow_exception(failed);
}

// The driver's side: connects, then for each text received does the bill's required
// work and sends the reply; the CPU time of each bill goes to `cpu_ms`. Ends when the
// service closes the link.
void driver_side(const Options& o, std::uint16_t port, const std::string& tag, std::vector<double>& cpu_ms,
                 std::string& error) {
  try {
    pin_this_thread(o.driver_cpus);
    asio::io_context io;
    ssl::context tls(ssl::context::tls_client);
    tls.set_verify_mode(ssl::verify_peer);
    tls.load_verify_file(o.roots);
    FloorLink ws(io, tls);
    open_floor_link(ws, port);
    ws.text(true);

    eovanti::OperationJournal journal(o.dir + "/operations.sqlite3", 1);
    std::unique_ptr<BlockingThread> blocking;
    if (o.hand_off) blocking = std::make_unique<BlockingThread>(o.driver_cpus);
    if (o.replay && o.event_loop) {
      // Made before the logger is installed: making the reply text logs a "CERTIFIED" line.
      const std::string reply = replay_text(tag);
      if (o.log_line) eovanti::install_logging();
      replay_on_event_loop(io, ws, reply, o.message_work, o.log_line, o.loop_threads, o.driver_cpus, cpu_ms);
      return;
    }
    boost::beast::flat_buffer buffer;
    for (std::size_t index = 1;; ++index) {
      const double cpu_before = thread_cpu_ms();
      boost::system::error_code ec;
      ws.read(buffer, ec);
      if (ec) break;  // the service closed the link: all bills done
      const std::string text = boost::beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());

      const std::string key = fmt::format("bench-{}-{:06}", tag, index);
      const std::string hash = eovanti::sha256_hex(text);
      static const std::string reply = replay_text(tag);
      if (o.replay) {
        if (hash.empty()) throw std::runtime_error("no request hash");
        ws.write(asio::buffer(reply));
        cpu_ms.push_back(thread_cpu_ms() - cpu_before);
        continue;
      }
      double blocking_cpu = 0;
      if (blocking) {
        blocking->run([&] {
          const double start = thread_cpu_ms();
          certify_floor_bill(journal, key, hash, index, o.device_sleeps);
          blocking_cpu = thread_cpu_ms() - start;
        });
      } else {
        certify_floor_bill(journal, key, hash, index, o.device_sleeps);
      }

      ws.write(asio::buffer(reply));
      cpu_ms.push_back(thread_cpu_ms() - cpu_before + blocking_cpu);
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
}

// The driver's side, on a thread of this process or in a process of its own: the
// driver is a process of its own beside the service, so its floor shares nothing with
// the service's process either (address space, allocator, scheduling as one process).
class DriverSide {
 public:
  DriverSide(const Options& o, std::uint16_t port, const std::string& tag, char** argv) {
    if (!o.own_process) {
      thread_ = std::thread([this, &o, port, tag] { driver_side(o, port, tag, cpu_ms_, error_); });
      return;
    }
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args;
    for (char** arg = argv; *arg; ++arg) args.emplace_back(*arg);
    args.insert(args.end(), {"--driver-side-port", std::to_string(port), "--tag", tag});
    std::vector<char*> child_argv;
    for (auto& arg : args) child_argv.push_back(arg.data());
    child_argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    const int spawned = ::posix_spawn(&child_, "/proc/self/exe", &actions, nullptr, child_argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      throw std::runtime_error("the driver side's process could not be started");
    }
    child_out_ = out[0];
  }
  DriverSide(const DriverSide&) = delete;
  DriverSide& operator=(const DriverSide&) = delete;
  ~DriverSide() { finish(); }

  // Waits for the driver's side to end (the link closed); its CPU time per bill.
  const std::vector<double>& finish() {
    if (thread_.joinable()) thread_.join();
    if (child_ > 0) {
      std::string text;
      char chunk[4096];
      for (ssize_t got; (got = ::read(child_out_, chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
      }
      ::close(child_out_);
      int status = 0;
      while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
      }
      child_ = 0;
      std::istringstream lines(text);
      for (double value; lines >> value;) cpu_ms_.push_back(value);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) error_ = "the driver side's process failed";
    }
    return cpu_ms_;
  }
  const std::string& error() const { return error_; }

  // Ends the driver's side of a link that never came up.
  void abandon() {
    if (child_ > 0) ::kill(child_, SIGTERM);
    finish();
  }

 private:
  std::vector<double> cpu_ms_;
  std::string error_;
  std::thread thread_;
  pid_t child_ = 0;
  int child_out_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Floor of a new bill's own time: the required work alone (TLS WebSocket, SHA-256, journal)"};
  Options o;
  app.add_option("--cert", o.cert, "PEM certificate chain of the service side")->required();
  app.add_option("--key", o.key, "PEM private key of the service side")->required();
  app.add_option("--roots", o.roots, "PEM roots the driver side trusts")->required();
  app.add_option("--dir", o.dir, "directory of the journal (created files are left there)")->required();
  app.add_option("--results", o.results, "file receiving the figures")->required();
  app.add_option("--latencies", o.latencies, "file each timed bill's round trip (ms) is appended to, one per line");
  app.add_option("--bills", o.bills, "bills timed")->capture_default_str();
  app.add_option("--warmup", o.warmup, "bills before those timed")->capture_default_str();
  app.add_option("--device-sleeps", o.device_sleeps,
                 "10 ms sleeps per bill, one per device command, where the rules put the commands: the first before "
                 "the read of interrupted certifications, the second before the opening mark, the last between "
                 "the closing mark and the record, the others between the marks (their time is taken out like the "
                 "simulated device's)")
      ->capture_default_str();
  app.add_flag("--hand-off", o.hand_off,
               "the journal work and the waits on a second thread, handed over and back by the link's thread");
  auto* replay =
      app.add_flag("--replay", o.replay, "the floor of a replay: the text in, its SHA-256 and the reply out, no journal");
  app.add_flag("--event-loop", o.event_loop,
               "with --replay: the link's reads and writes go through an event loop, as the driver's do")
      ->needs(replay);
  app.add_option("--event-loop-threads", o.loop_threads,
                 "with --event-loop: threads running the event loop (the driver's runtime runs one per CPU it may use)")
      ->capture_default_str()
      ->check(CLI::Range(1, 16))
      ->needs("--event-loop");
  app.add_option("--driver-cpus", o.driver_cpus, "CPU list of the driver side (e.g. 0,1)");
  app.add_option("--load-cpus", o.load_cpus, "CPU list of the service side (e.g. 2-7)");
  app.add_flag("--own-process", o.own_process, "the driver's side in a process of its own, as the driver is");
  app.add_flag("--message-work", o.message_work,
               "with --replay --event-loop: each bill's text is also read as the driver reads it (the message "
               "parsed, the request hash of the bill's canonical form) and answered with the result text carrying "
               "its request id, as a service that checks its replies (bench-load) needs")
      ->needs("--event-loop");
  app.add_flag("--log-line", o.log_line,
               "with --message-work: each bill also logs the driver's two lines (\"BILL reçu\", then the result's "
               "\"CERTIFIED\") through the driver's logger: its writer thread, standard output, EOVANTI_LOG and "
               "NO_COLOR as for the driver")
      ->needs("--message-work");
  app.add_option("--driver-side-port", o.driver_side_port,
                 "only the driver's side, linked to the service listening on this loopback port (bench-load), "
                 "until the service closes the link; --own-process sets it for the process it starts");
  app.add_option("--tag", o.tag)->group("");
  CLI11_PARSE(app, argc, argv);

  if (o.driver_side_port != 0) {
    std::vector<double> cpu_ms;
    std::string error;
    driver_side(o, o.driver_side_port, o.tag, cpu_ms, error);
    for (const double cpu : cpu_ms) std::cout << fmt::format("{:.4f}\n", cpu);
    std::cout.flush();
    if (!error.empty()) std::cerr << "bench-bill-floor (driver side): " << error << "\n";
    return error.empty() ? 0 : 1;
  }

  const eovanti::bench::ProbeCounters* probe = map_probe(std::getenv(eovanti::bench::kProbeFileVariable));
  if (!probe) {
    std::cerr << "bench-bill-floor: run with libbench-probe.so preloaded and " << eovanti::bench::kProbeFileVariable
              << " set\n";
    return 2;
  }
  auto read_syncs = [probe] {
    SyncReading r;
    r.calls = probe->sync_calls.load(std::memory_order_acquire);
    r.ns = probe->sync_ns.load(std::memory_order_relaxed);
    r.sleep_ns = probe->sleep_ns.load(std::memory_order_relaxed);
    return r;
  };

  pin_this_thread(o.load_cpus);  // the stand-in's threads start from this one
  eovanti::standin::StandinOptions server_options;
  server_options.certificate_file = o.cert;
  server_options.private_key_file = o.key;
  auto server = std::make_unique<eovanti::standin::StandinServer>(server_options);

  std::random_device seed;
  const std::string tag = fmt::format("{:08x}", seed());
  DriverSide driver(o, server->port(), tag, argv);
  auto connection = server->next_connection(std::chrono::seconds(30));
  if (!connection) {
    driver.abandon();
    std::cerr << "bench-bill-floor: the driver side did not connect: " << driver.error() << "\n";
    return 1;
  }

  std::vector<double> own_ms, round_ms, sync_ms, sync_calls, sleep_ms;
  const std::size_t total = o.warmup + o.bills;
  for (std::size_t index = 1; index <= total; ++index) {
    const std::string text = bill_text(tag, index);
    const SyncReading before = read_syncs();
    const auto start = Clock::now();
    connection->send_text(text);
    auto reply = connection->next_text(std::chrono::seconds(15));
    const auto end = Clock::now();
    const SyncReading after = read_syncs();
    if (!reply || reply->find("\"BILL_RESULT\"") == std::string::npos) {
      connection->drop();
      driver.finish();
      const std::string& error = driver.error();
      std::cerr << "bench-bill-floor: no reply for bill " << index << (error.empty() ? "" : ": " + error) << "\n";
      return 1;
    }
    if (index <= o.warmup) continue;
    const double round = Millis(end - start).count();
    const double syncs = static_cast<double>(after.ns - before.ns) / 1e6;
    round_ms.push_back(round);
    sync_ms.push_back(syncs);
    sync_calls.push_back(static_cast<double>(after.calls - before.calls));
    const double sleeps = static_cast<double>(after.sleep_ns - before.sleep_ns) / 1e6;
    sleep_ms.push_back(sleeps);
    own_ms.push_back(round - syncs - sleeps);
  }
  connection->close(1000);
  std::vector<double> cpu_ms = driver.finish();
  const std::string& error = driver.error();
  if (!error.empty() || cpu_ms.size() < total) {
    std::cerr << "bench-bill-floor: " << (error.empty() ? "the driver side stopped early" : error) << "\n";
    return 1;
  }
  cpu_ms.erase(cpu_ms.begin(), cpu_ms.begin() + static_cast<std::ptrdiff_t>(o.warmup));

  std::ofstream out(o.results, std::ios::trunc);
  out << fmt::format("floor_bills {}\n", own_ms.size());
  out << fmt::format("floor_own_p50_ms {:.3f}\nfloor_own_p99_ms {:.3f}\n", percentile(own_ms, 0.5),
                     percentile(own_ms, 0.99));
  out << fmt::format("floor_cpu_p50_ms {:.3f}\nfloor_cpu_p99_ms {:.3f}\n", percentile(cpu_ms, 0.5),
                     percentile(cpu_ms, 0.99));
  out << fmt::format("floor_round_p50_ms {:.3f}\nfloor_round_p99_ms {:.3f}\n", percentile(round_ms, 0.5),
                     percentile(round_ms, 0.99));
  out << fmt::format("floor_sync_p50_ms {:.3f}\nfloor_sync_calls_p50 {:.0f}\n", percentile(sync_ms, 0.5),
                     percentile(sync_calls, 0.5));
  out << fmt::format("floor_sleep_p50_ms {:.3f}\n", percentile(sleep_ms, 0.5));
  if (!o.latencies.empty()) {
    std::ofstream raw(o.latencies, std::ios::app);
    for (const double round : round_ms) raw << fmt::format("{:.3f}\n", round);
  }
  return 0;
}
