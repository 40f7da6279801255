// bench-load: plays the hosted invoicing service for the driver benchmark. It listens
// as a TLS WebSocket server on a loopback address, waits for the driver to connect,
// then sends BILL commands one at a time and times each round trip until the matching
// BILL_RESULT comes back:
//
//   phase "new"     N bills, each with its own idempotency key (certified on the
//                   simulated device, then recorded in the journal);
//   phase "replay"  the same N bills again, in the same order (answered from the
//                   journal; each result must equal the first one), in --replay-rounds
//                   rounds of consecutive bills; each round starts with
//                   --replay-warmup untimed replays of its first bills, then replays
//                   its bills --replay-passes times over, one pass after the other.
//
// With --probe (the file that the driver's preloaded probe shares, bench_probe.hpp), each
// round trip is split into the simulated device's sleeps, the journal's fsync/fdatasync
// calls and the rest: the driver's own time. The probe also times how long the driver
// held each bill, from its receipt to the start of the reply: that time without the
// sleeps and syncs is the driver's own time inside the process, and the round trip
// without that time is the loopback legs (sends, receives and wake-ups on both sides).
// With --bills 0 it only keeps the link up. With --memory-message it first sends one of
// the large BILLs of bench/run's rows of the growth while reading (below).
//
// It talks to bench/run over its standard streams: it prints "listening PORT", then
// "connected" once the driver is in, and before each phase, and each round of replays,
// waits for a line "go" on standard input (bench/run samples the driver's memory, or
// runs the floor of a replay, in between). The figures go to
// the --results file as "key value" lines, then it prints "done" and keeps the link up
// until a last "go" (or the end of standard input). Progress and errors go to standard
// error. Exit status 0 when every bill got its result, 1 otherwise.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/bench_probe.hpp"
#include "bench/filler_array.hpp"
#include "tools/saas_standin/standin_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;
using eovanti::standin::StandinConnection;
using eovanti::standin::StandinOptions;
using eovanti::standin::StandinServer;

// The simulated device sleeps this long before answering each command
// (driver/mock/mock_exchange.cpp).
constexpr double kSimulatorPauseMs = 10.0;

// One bill of the benchmark: two article lines and one payment, in the shape the service
// sends. The same text is used for both phases.
struct BenchBill {
  std::string request_id;
  std::string invoice_id;
  std::string text;
};

nlohmann::ordered_json bill_payload(const std::string& tag, std::size_t index) {
  const std::string number = fmt::format("{}-{:06}", tag, index);
  nlohmann::ordered_json payload = {
      {"idempotency_key", "bench-" + number},
      {"operator_id", "OP01"},
      {"operator_name", "Banc d'essai"},
      {"client_type", "PP"},
      {"client_name", "Client comptoir"},
      {"isf", "ISF-BENCH-0001"},
      {"invoice_number", "FV-" + number},
      {"price_mode", "TTC"},
      {"vt", "FV"},
      {"products",
       nlohmann::ordered_json::array({
           {{"label", "Sac de riz 25 kg"}, {"tax", "B"}, {"price", 17500}, {"quantity", 2}},
           {{"label", "Huile 1 L"}, {"tax", "B"}, {"price", 1250.5}, {"quantity", 1.5}},
       })},
      {"payments", nlohmann::ordered_json::array({{{"mode", "V"}, {"amount", 36875.75}}})},
  };
  return payload;
}

// Commands the driver sends to the device for one new bill of this shape: status (C1h),
// client (C3h), open (C0h), one 31h per article line, subtotal (33h), one 35h per
// payment (the simulator accepts each payment at once, so the 300 ms payment retry pause
// of driver/commands/korvane_invoice.cpp never runs), close (38h).
std::size_t device_commands_per_bill(const nlohmann::ordered_json& payload) {
  return 5 + payload.at("products").size() + payload.at("payments").size();
}

// The large BILLs of --memory-message: the benchmark's bill with, under a key that no
// reader uses, an array of `bytes` bytes; its one article has a negative price, so the
// driver answers the Validation error without a device command or a journal write.
// "numbers": one-digit numbers ("[0,1,2,...]"), "objects": empty objects ("[{},{},...]");
// in the payload (the bill reader skips the key, the message reader holds it in the
// payload's tree until then), or, with "top", beside "type" in the message itself.
// "products": the numbers as the bill's "products", whose first element the bill reader
// refuses (no article): the reply is that refusal.
struct MemoryMessage {
  std::string name;
  std::string request_id;
  std::string text;
};

MemoryMessage make_memory_message(const std::string& tag, const std::string& name, std::size_t bytes) {
  using eovanti::bench::Filler;
  const std::string array =
      eovanti::bench::filler_array(name == "objects" ? Filler::EmptyObjects : Filler::Numbers, bytes);
  MemoryMessage m{name, fmt::format("bench-memory-{}", name), {}};
  nlohmann::ordered_json payload = bill_payload(tag, 0);
  payload["idempotency_key"] = fmt::format("bench-memory-{}-{}", tag, name);
  payload["products"] = nlohmann::ordered_json::array({{{"label", "Article"}, {"tax", "B"}, {"price", -1}}});
  nlohmann::ordered_json message = {{"type", "BILL"}, {"_reqId", m.request_id}, {"invoiceId", "INV-" + m.request_id}};
  const std::string marker = "\"__filler__\"";
  // As the products, beside "type" for the "top" messages, else beside the products.
  if (name == "products") {
    payload["products"] = "__filler__";
  } else {
    (name.ends_with("top") ? message : payload)["notes"] = "__filler__";
  }
  message["payload"] = payload;
  m.text = message.dump();
  m.text.replace(m.text.find(marker), marker.size(), array);
  return m;
}

BenchBill make_bill(const std::string& tag, std::size_t index) {
  BenchBill bill;
  bill.request_id = fmt::format("bench-req-{:06}", index);
  bill.invoice_id = fmt::format("INV-{}-{:06}", tag, index);
  nlohmann::ordered_json message = {
      {"type", "BILL"},
      {"_reqId", bill.request_id},
      {"invoiceId", bill.invoice_id},
      {"payload", bill_payload(tag, index)},
  };
  bill.text = message.dump();
  return bill;
}

struct Stats {
  std::size_t count = 0;
  double p50 = 0, p99 = 0, max = 0, mean = 0;
};

// Nearest-rank percentiles.
Stats summarize(std::vector<double> values) {
  Stats s;
  s.count = values.size();
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  auto rank = [&](double p) {
    std::size_t k = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(k, 1, values.size()) - 1];
  };
  s.p50 = rank(0.50);
  s.p99 = rank(0.99);
  s.max = values.back();
  double sum = 0;
  for (double v : values) sum += v;
  s.mean = sum / static_cast<double>(values.size());
  return s;
}

// The probe's counters as seen by this process (null without --probe).
const eovanti::bench::ProbeCounters* g_probe = nullptr;

const eovanti::bench::ProbeCounters* map_probe(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  void* memory = MAP_FAILED;
  if (::ftruncate(fd, 4096) == 0) memory = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  return memory == MAP_FAILED ? nullptr : static_cast<const eovanti::bench::ProbeCounters*>(memory);
}

struct ProbeReading {
  std::uint64_t sync_calls = 0, sync_ns = 0, sleep_calls = 0, sleep_ns = 0, answer_calls = 0, answer_ns = 0;
};

ProbeReading read_probe() {
  ProbeReading r;
  if (!g_probe) return r;
  r.sync_calls = g_probe->sync_calls.load(std::memory_order_acquire);
  r.sync_ns = g_probe->sync_ns.load(std::memory_order_relaxed);
  r.sleep_calls = g_probe->sleep_calls.load(std::memory_order_acquire);
  r.sleep_ns = g_probe->sleep_ns.load(std::memory_order_relaxed);
  r.answer_calls = g_probe->answer_calls.load(std::memory_order_acquire);
  r.answer_ns = g_probe->answer_ns.load(std::memory_order_relaxed);
  return r;
}

struct PhaseResult {
  std::vector<double> latencies_ms;
  // Per bill, from the probe: time in fsync/fdatasync and in sleeps, number of syncs.
  std::vector<double> sync_ms;
  std::vector<double> sleep_ms;
  std::vector<double> sync_calls;
  // Per bill that the probe saw answered once, and held no longer than its round trip:
  // the driver's time from the bill's receipt to the reply (inside, without sleeps and
  // syncs), and the rest of the round trip (the legs).
  std::vector<double> inside_ms;
  std::vector<double> legs_ms;
  double seconds = 0;
  std::size_t ok = 0;
  std::size_t failed = 0;
  std::size_t mismatched = 0;
  std::optional<std::string> first_error;
  bool aborted = false;
};

// Waits for the BILL_RESULT carrying this request id; other texts are skipped. `arrived`
// is set to when its text reached this thread, before it was read: the round trip
// ends there, as the floor's does.
std::optional<nlohmann::json> await_result(StandinConnection& connection, const std::string& request_id,
                                           Clock::time_point deadline, Clock::time_point& arrived) {
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline || connection.closed()) return std::nullopt;
    auto text = connection.next_text(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                     std::chrono::milliseconds(1));
    if (!text) continue;
    arrived = Clock::now();
    nlohmann::json reply = nlohmann::json::parse(*text, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) continue;
    if (reply.value("type", "") != "BILL_RESULT" || reply.value("_reqId", "") != request_id) continue;
    return reply;
  }
}

// Sends the bills [first, last) one after the other, adding their figures to `result`.
// With `expected` (the replay phase), each successful result's data must equal the one
// recorded in the first phase.
void run_phase(StandinConnection& connection, const std::vector<BenchBill>& bills, std::size_t first,
               std::size_t last, std::vector<std::string>* recorded, const std::vector<std::string>* expected,
               std::chrono::milliseconds reply_timeout, const char* name, PhaseResult& result) {
  result.latencies_ms.reserve(bills.size());
  const auto phase_start = Clock::now();
  for (std::size_t i = first; i < last; ++i) {
    const BenchBill& bill = bills[i];
    const ProbeReading before = read_probe();
    const auto start = Clock::now();
    connection.send_text(bill.text);
    auto end = start;
    auto reply = await_result(connection, bill.request_id, start + reply_timeout, end);
    const ProbeReading after = read_probe();
    if (!reply) {
      std::cerr << fmt::format("bench-load: {}: no BILL_RESULT for {} within {} ms{}\n", name, bill.request_id,
                               reply_timeout.count(), connection.closed() ? " (connection closed)" : "");
      result.aborted = true;
      break;
    }
    result.latencies_ms.push_back(Millis(end - start).count());
    result.sync_ms.push_back(static_cast<double>(after.sync_ns - before.sync_ns) / 1e6);
    result.sleep_ms.push_back(static_cast<double>(after.sleep_ns - before.sleep_ns) / 1e6);
    result.sync_calls.push_back(static_cast<double>(after.sync_calls - before.sync_calls));
    // A bill held longer than its round trip was not what started the probe's clock: a
    // large read before it did (the link's set-up, for the first bill after it). Its
    // split is left out.
    const double held_ms = static_cast<double>(after.answer_ns - before.answer_ns) / 1e6;
    if (g_probe && after.answer_calls - before.answer_calls == 1 && held_ms <= result.latencies_ms.back()) {
      result.inside_ms.push_back(held_ms - result.sleep_ms.back() - result.sync_ms.back());
      result.legs_ms.push_back(result.latencies_ms.back() - held_ms);
    }
    if (reply->value("status", "") != "success") {
      ++result.failed;
      if (!result.first_error) result.first_error = reply->value("error", reply->dump());
    } else {
      ++result.ok;
      const std::string data = reply->contains("data") ? (*reply)["data"].dump() : std::string();
      if (recorded) (*recorded)[i] = data;
      if (expected && (*expected)[i] != data) ++result.mismatched;
    }
    if ((i + 1) % 250 == 0) std::cerr << fmt::format("bench-load: {}: {}/{}\n", name, i + 1, bills.size());
  }
  result.seconds += std::chrono::duration<double>(Clock::now() - phase_start).count();
}

// Replays the bills [first, last) untimed, before a round of timed replays: the driver's
// replay path, left cold while it did other work, warms up as the floor's does. Their
// results are checked like the timed ones.
void warm_up(StandinConnection& connection, const std::vector<BenchBill>& bills, std::size_t first,
             std::size_t last, const std::vector<std::string>& expected, std::chrono::milliseconds reply_timeout,
             PhaseResult& result) {
  PhaseResult untimed;
  run_phase(connection, bills, first, last, nullptr, &expected, reply_timeout, "replay warm-up", untimed);
  result.failed += untimed.failed;
  result.mismatched += untimed.mismatched;
  if (!result.first_error) result.first_error = untimed.first_error;
  result.aborted = result.aborted || untimed.aborted;
}

// How long a 10 ms sleep really lasts on this machine (the simulator's pause is one).
double measured_pause_ms(int samples) {
  std::vector<double> values;
  for (int i = 0; i < samples; ++i) {
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(kSimulatorPauseMs));
    values.push_back(Millis(Clock::now() - start).count());
  }
  return summarize(values).p50;
}

// How long one fsync of a 4 KiB append takes in `dir` (the journal syncs its write-ahead
// log once per recorded bill). Empty when the directory cannot be used.
std::optional<Stats> measured_fsync(const std::string& dir, int samples) {
  const std::string path = dir + "/bench-fsync-probe";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  const std::string block(4096, 'x');
  std::vector<double> values;
  bool ok = true;
  for (int i = 0; i < samples && ok; ++i) {
    ok = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
    const auto start = Clock::now();
    ok = ok && ::fsync(fd) == 0;
    values.push_back(Millis(Clock::now() - start).count());
  }
  ::close(fd);
  ::unlink(path.c_str());
  if (!ok) return std::nullopt;
  return summarize(values);
}

bool wait_for_go(const char* before) {
  std::cout << "waiting " << before << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "go") return true;
  }
  return false;
}

void write_phase(std::ofstream& out, const std::string& name, const PhaseResult& phase, double fixed_ms) {
  const Stats total = summarize(phase.latencies_ms);
  // The driver's own time: the round trip minus what the probe saw the device's sleeps
  // and the journal's syncs take for that bill, or minus the fixed pauses without it.
  const bool probed = g_probe && phase.sync_ms.size() == phase.latencies_ms.size();
  std::vector<double> own;
  own.reserve(phase.latencies_ms.size());
  for (std::size_t i = 0; i < phase.latencies_ms.size(); ++i) {
    own.push_back(probed ? phase.latencies_ms[i] - phase.sleep_ms[i] - phase.sync_ms[i]
                         : phase.latencies_ms[i] - fixed_ms);
  }
  const Stats driver = summarize(own);
  const double rate = phase.seconds > 0 ? static_cast<double>(phase.latencies_ms.size()) / phase.seconds : 0;
  out << fmt::format("{}_count {}\n", name, total.count);
  out << fmt::format("{}_ok {}\n", name, phase.ok);
  out << fmt::format("{}_failed {}\n", name, phase.failed);
  out << fmt::format("{}_mismatched {}\n", name, phase.mismatched);
  out << fmt::format("{}_seconds {:.3f}\n", name, phase.seconds);
  out << fmt::format("{}_rate {:.1f}\n", name, rate);
  out << fmt::format("{}_p50_ms {:.3f}\n", name, total.p50);
  out << fmt::format("{}_p99_ms {:.3f}\n", name, total.p99);
  out << fmt::format("{}_max_ms {:.3f}\n", name, total.max);
  out << fmt::format("{}_mean_ms {:.3f}\n", name, total.mean);
  out << fmt::format("{}_own_source {}\n", name, probed ? "probe" : "fixed");
  out << fmt::format("{}_fixed_ms {:.3f}\n", name, fixed_ms);
  out << fmt::format("{}_own_p50_ms {:.3f}\n", name, driver.p50);
  out << fmt::format("{}_own_p99_ms {:.3f}\n", name, driver.p99);
  if (probed && !phase.latencies_ms.empty()) {
    out << fmt::format("{}_sleep_p50_ms {:.3f}\n", name, summarize(phase.sleep_ms).p50);
    out << fmt::format("{}_sync_calls_p50 {:.0f}\n", name, summarize(phase.sync_calls).p50);
    out << fmt::format("{}_sync_calls_max {:.0f}\n", name, summarize(phase.sync_calls).max);
    out << fmt::format("{}_sync_p50_ms {:.3f}\n", name, summarize(phase.sync_ms).p50);
    out << fmt::format("{}_sync_p99_ms {:.3f}\n", name, summarize(phase.sync_ms).p99);
  }
  if (!phase.inside_ms.empty()) {
    const Stats inside = summarize(phase.inside_ms);
    const Stats legs = summarize(phase.legs_ms);
    out << fmt::format("{}_inside_count {}\n", name, inside.count);
    out << fmt::format("{}_inside_p50_ms {:.3f}\n", name, inside.p50);
    out << fmt::format("{}_inside_p99_ms {:.3f}\n", name, inside.p99);
    out << fmt::format("{}_legs_p50_ms {:.3f}\n", name, legs.p50);
    out << fmt::format("{}_legs_p99_ms {:.3f}\n", name, legs.p99);
  }
  if (phase.first_error) {
    std::string text = *phase.first_error;
    std::replace(text.begin(), text.end(), '\n', ' ');
    out << fmt::format("{}_first_error {}\n", name, text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Load program of the driver benchmark: a loopback stand-in of the hosted service sending BILLs"};
  StandinOptions options;
  std::size_t bill_count = 1000;
  int connect_timeout_s = 60;
  int reply_timeout_ms = 15000;
  std::string results_file;
  std::string fsync_dir;
  std::string latencies_file;
  std::string probe_file;
  std::size_t replay_rounds = 1;
  std::size_t replay_warmup = 0;
  std::size_t replay_passes = 1;
  std::string memory_message;
  std::size_t memory_bytes = 3u << 20;
  app.add_option("--cert", options.certificate_file, "PEM certificate chain of the server")->required();
  app.add_option("--key", options.private_key_file, "PEM private key of the server")->required();
  app.add_option("--port", options.port, "TCP port on 127.0.0.1")->required();
  app.add_option("--bills", bill_count, "bills per phase")->capture_default_str()->check(CLI::Range(0, 1000000));
  app.add_option("--connect-timeout", connect_timeout_s, "seconds to wait for the driver")->capture_default_str();
  app.add_option("--reply-timeout", reply_timeout_ms, "milliseconds to wait for one BILL_RESULT")
      ->capture_default_str();
  app.add_option("--results", results_file, "file receiving the figures")->required();
  app.add_option("--latencies", latencies_file, "file receiving every round trip (phase, bill, ms)");
  app.add_option("--probe", probe_file, "file shared with the driver's preloaded probe (created here)");
  app.add_option("--fsync-dir", fsync_dir, "directory of the driver's journal, to time fsync there");
  app.add_option("--replay-rounds", replay_rounds, "rounds the replays are sent in, each after its own go")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000));
  app.add_option("--replay-warmup", replay_warmup, "untimed replays at the start of each round")
      ->capture_default_str()
      ->check(CLI::Range(0, 1000));
  app.add_option("--replay-passes", replay_passes, "times each round replays its bills, one pass after the other")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000));
  app.add_option("--memory-message", memory_message,
                 "with --bills 0: first this large BILL of the rows of the growth while reading, after a go")
      ->check(CLI::IsMember({"numbers", "objects", "numbers-top", "products"}));
  app.add_option("--memory-bytes", memory_bytes, "bytes of the array the large BILL carries")->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int status = app.exit(e);
    return status == 0 ? 0 : 2;
  }
  options.address = "127.0.0.1";
  if (!probe_file.empty()) {
    g_probe = map_probe(probe_file);
    if (!g_probe) {
      std::cerr << "bench-load: cannot map the probe file " << probe_file << "\n";
      return 1;
    }
  }

  std::unique_ptr<StandinServer> server;
  try {
    server = std::make_unique<StandinServer>(options);
  } catch (const std::exception& e) {
    std::cerr << "bench-load: " << e.what() << "\n";
    return 1;
  }
  std::cout << "listening " << server->port() << std::endl;

  auto connection = server->next_connection(std::chrono::seconds(connect_timeout_s));
  if (!connection) {
    std::cerr << "bench-load: the driver did not connect within " << connect_timeout_s << " s\n";
    return 1;
  }
  if (bill_count == 0) {
    // Only the link: bench/run measures the idle driver and its HTTP API meanwhile.
    std::cout << "connected" << std::endl;
    bool answered = true;
    if (!memory_message.empty()) {
      // The large BILL after a go (bench/run notes the driver's memory before it), then
      // "done memory NAME STATUS" once its BILL_RESULT is in (or "none").
      std::random_device seed;
      const MemoryMessage m = make_memory_message(fmt::format("{:08x}", seed()), memory_message, memory_bytes);
      if (!wait_for_go(fmt::format("memory {} {}", m.name, m.text.size()).c_str())) return 1;
      connection->send_text(m.text);
      auto arrived = Clock::now();
      const auto deadline = arrived + std::chrono::milliseconds(reply_timeout_ms);
      const auto reply = await_result(*connection, m.request_id, deadline, arrived);
      answered = reply.has_value();
      std::cout << "done memory " << m.name << " " << (reply ? reply->value("status", "?") : std::string("none"))
                << std::endl;
    }
    wait_for_go("end");
    return answered ? 0 : 1;
  }
  // The driver is idle now: a good moment to see what a 10 ms sleep and an fsync cost here.
  const double pause_ms = measured_pause_ms(100);
  const std::optional<Stats> fsync = fsync_dir.empty() ? std::nullopt : measured_fsync(fsync_dir, 200);
  std::cout << "connected" << std::endl;

  // A tag of this run, so that the keys never meet those of an earlier run.
  std::random_device seed;
  const std::string tag = fmt::format("{:08x}", seed());
  std::vector<BenchBill> bills;
  bills.reserve(bill_count);
  for (std::size_t i = 0; i < bill_count; ++i) bills.push_back(make_bill(tag, i + 1));
  const std::size_t commands = device_commands_per_bill(bill_payload(tag, 1));
  const auto reply_timeout = std::chrono::milliseconds(reply_timeout_ms);

  if (!wait_for_go("new")) return 1;
  std::vector<std::string> recorded(bill_count);
  PhaseResult fresh;
  run_phase(*connection, bills, 0, bill_count, &recorded, nullptr, reply_timeout, "new", fresh);
  std::cout << "done new" << std::endl;

  PhaseResult replay;
  for (std::size_t round = 0; round < replay_rounds && !fresh.aborted && !replay.aborted; ++round) {
    const std::size_t first = bill_count * round / replay_rounds;
    const std::size_t last = bill_count * (round + 1) / replay_rounds;
    if (!wait_for_go("replay")) return 1;
    warm_up(*connection, bills, first, std::min(last, first + replay_warmup), recorded, reply_timeout, replay);
    for (std::size_t pass = 0; pass < replay_passes && !replay.aborted; ++pass) {
      run_phase(*connection, bills, first, last, nullptr, &recorded, reply_timeout, "replay", replay);
    }
    std::cout << "done replay" << std::endl;
  }

  std::ofstream out(results_file, std::ios::trunc);
  out << fmt::format("device_commands_per_bill {}\n", commands);
  out << fmt::format("simulator_pause_ms {:.3f}\n", kSimulatorPauseMs);
  out << fmt::format("measured_pause_ms {:.3f}\n", pause_ms);
  if (fsync) {
    out << fmt::format("fsync_p50_ms {:.3f}\n", fsync->p50);
    out << fmt::format("fsync_p99_ms {:.3f}\n", fsync->p99);
  }
  write_phase(out, "new", fresh, static_cast<double>(commands) * kSimulatorPauseMs);
  write_phase(out, "replay", replay, 0.0);
  out.close();
  if (!latencies_file.empty()) {
    std::ofstream raw(latencies_file, std::ios::trunc);
    for (const auto& [name, phase] : {std::pair{"new", &fresh}, std::pair{"replay", &replay}}) {
      for (std::size_t i = 0; i < phase->latencies_ms.size(); ++i)
        raw << fmt::format("{} {} {:.3f}\n", name, i + 1, phase->latencies_ms[i]);
    }
  }
  std::cout << "done" << std::endl;

  const bool complete = !fresh.aborted && !replay.aborted && fresh.failed == 0 && replay.failed == 0 &&
                        replay.mismatched == 0 && fresh.latencies_ms.size() == bill_count &&
                        replay.latencies_ms.size() == bill_count * replay_passes;
  // The link stays up (the driver's normal state) while bench/run measures the HTTP API;
  // a line "go" or the end of standard input ends the program.
  wait_for_go("end");
  return complete ? 0 : 1;
}
