// bench-json-read: what reading one message costs the driver's JSON reader, in this
// process, without the link. It builds one text, then
//
//   - reads it once through the entry point the link uses for every message
//     (incoming_msg_from_str, or parse_json with --whole) and prints the peak resident
//     growth of that first read: the peak resident size (VmHWM, reset through
//     /proc/self/clear_refs just before) minus the resident size before, beside the
//     size of the text; and the address space it set aside, touched or not (VmPeak
//     minus VmSize before);
//   - then reads it --repeat times and prints the median and the fastest time of one
//     read.
//
// The texts (--document):
//   numbers  a BILL whose payload carries, under a key the bill reader ignores, an array
//            of one-digit numbers ("[0,1,2,...]") filling --size bytes;
//   objects  the same with an array of empty objects ("[{},{},...]");
//   products a BILL whose payload's "products" is that array of one-digit numbers: the
//            bill reader refuses its first element, which is no article;
//   bill     a BILL of the benchmark's shape, as bench-load sends (two lines, one payment).
// With --top-level the array goes under an ignored member of the message itself rather
// than of its payload. With --file, the text is that file's instead.
//
// The figures go to standard output as "key value" lines; the exit status is 1 when the
// text did not read as expected. Not a test: nothing here is registered with CTest.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "bench/filler_array.hpp"
#include "driver/json/json_reader.hpp"
#include "driver/ws_client/incoming_msg.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kMessageHead =
    R"({"type":"BILL","_reqId":"bench-memory","invoiceId":"INV-memory-000001",)";
constexpr std::string_view kPayloadStart =
    R"({"idempotency_key":"bench-memory-000001","operator_id":"OP01","operator_name":"Banc d'essai",)"
    R"("client_type":"PP","client_name":"Client comptoir","isf":"ISF-BENCH-0001",)"
    R"("invoice_number":"FV-memory-000001","price_mode":"TTC","vt":"FV",)";
constexpr std::string_view kProducts =
    R"("products":[{"label":"Sac de riz 25 kg","tax":"B","price":17500,"quantity":2},)"
    R"({"label":"Huile 1 L","tax":"B","price":1250.5,"quantity":1.5}],)";
constexpr std::string_view kPayments = R"("payments":[{"mode":"V","amount":36875.75}])";

// The text of --document, built in one block of its final size, so that building it
// leaves no larger peak of the process's address space behind than the text itself.
std::string message(std::string_view document, std::size_t bytes, bool top_level) {
  using eovanti::bench::Filler;
  const Filler filler = document == "objects" ? Filler::EmptyObjects : Filler::Numbers;
  std::string text;
  text.reserve(kMessageHead.size() + kPayloadStart.size() + kProducts.size() + kPayments.size() + bytes + 64);
  text += kMessageHead;
  if (document == "bill") {
    text.append(R"("payload":)").append(kPayloadStart).append(kProducts).append(kPayments).append("}}");
    return text;
  }
  if (top_level) {
    text += R"("notes":)";
    eovanti::bench::append_filler_array(text, filler, bytes);
    text += ',';
  }
  text.append(R"("payload":)").append(kPayloadStart);
  if (document == "products") {
    text += R"("products":)";
    eovanti::bench::append_filler_array(text, filler, bytes);
    text += ',';
  } else {
    text += kProducts;
  }
  text += kPayments;
  if (!top_level && document != "products") {
    text += R"(,"notes":)";
    eovanti::bench::append_filler_array(text, filler, bytes);
  }
  text += "}}";
  return text;
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

// Starts a new peak: VmHWM becomes the present VmRSS.
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// One read through the chosen entry point; true when the text was read as a message
// (or as a value, with --whole).
bool read_once(const std::string& text, bool whole) {
  if (whole) return static_cast<bool>(eovanti::parse_json(text));
  std::optional<std::string> request_id;
  return static_cast<bool>(eovanti::incoming_msg_from_str(text, request_id));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"What reading one message costs the driver's JSON reader (peak resident growth, time)"};
  std::string document = "numbers";
  std::size_t bytes = 3u << 20;
  std::size_t repeat = 20;
  bool top_level = false;
  bool whole = false;
  std::string file;
  app.add_option("--document", document, "numbers, objects, products or bill")
      ->check(CLI::IsMember({"numbers", "objects", "products", "bill"}))
      ->capture_default_str();
  app.add_option("--size", bytes, "bytes of the array (numbers, objects)")->capture_default_str();
  app.add_option("--repeat", repeat, "timed reads after the first")->capture_default_str();
  app.add_flag("--top-level", top_level, "the array under an ignored member of the message, not of its payload");
  app.add_flag("--whole", whole, "read with parse_json (the whole text as one value) instead of as a message");
  app.add_option("--file", file, "read this file's text instead")->check(CLI::ExistingFile);
  CLI11_PARSE(app, argc, argv);

  std::string text;
  if (file.empty()) {
    text = message(document, bytes, top_level);
  } else {
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const long rss_before = status_kib("VmRSS");
  const long size_before = status_kib("VmSize");
  const bool peak_reset = reset_peak();
  const auto start = Clock::now();
  const bool ok = read_once(text, whole);
  const double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const long peak = status_kib("VmHWM");
  const long size_peak = status_kib("VmPeak");

  std::vector<double> times;
  times.reserve(repeat);
  for (std::size_t i = 0; i < repeat; ++i) {
    const auto t0 = Clock::now();
    read_once(text, whole);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());

  std::cout << fmt::format("input_bytes {}\n", text.size());
  std::cout << fmt::format("read_ok {}\n", ok ? 1 : 0);
  if (peak_reset && rss_before >= 0 && peak >= 0) {
    const double growth = static_cast<double>(peak - rss_before) * 1024.0;
    std::cout << fmt::format("growth_bytes {:.0f}\n", growth);
    std::cout << fmt::format("growth_factor {:.2f}\n", growth / static_cast<double>(text.size()));
  }
  if (size_before >= 0 && size_peak >= 0) {
    // The address space set aside, touched or not: its peak cannot be reset, so this is
    // the peak so far minus the size before the read, an upper bound of the read's own.
    const double reserved = static_cast<double>(std::max(0L, size_peak - size_before)) * 1024.0;
    std::cout << fmt::format("reserved_growth_bytes {:.0f}\n", reserved);
    std::cout << fmt::format("reserved_growth_factor {:.2f}\n", reserved / static_cast<double>(text.size()));
  }
  std::cout << fmt::format("first_read_ms {:.3f}\n", first_ms);
  if (!times.empty()) {
    std::cout << fmt::format("read_median_ms {:.4f}\n", times[times.size() / 2]);
    std::cout << fmt::format("read_min_ms {:.4f}\n", times.front());
  }
  // Every text reads as a message but "products", whose first article the bill reader
  // refuses.
  return ok == (document != "products") ? 0 : 1;
}
