#pragma once
// Pieces shared by the command tests: a profile runtime with a journal in a temporary
// directory, the temporary directory, asynchronous runner and simulated Korvane device
// of tests/support, direct reads of the journal file, and a sample bill.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "driver/context/mcf_runtime.hpp"
#include "driver/korvane/mock_device_state.hpp"
#include "driver/model/bill_input.hpp"
#include "driver/operations/operation_journal.hpp"
#include "tests/support/async_runner.hpp"
#include "tests/support/journal_rows.hpp"
#include "tests/support/korvane_device_peer.hpp"
#include "tests/support/simulated_korvane_device.hpp"
#include "tests/support/temp_dir.hpp"

namespace eovanti::commands_test {

using namespace std::chrono_literals;

using testing::AsyncRunner;
using testing::simulated_device;
using testing::TempDir;

inline constexpr const char* kMissingPort = "/nonexistent/ttyKV0";

// A profile whose journal lives in `dir`; simulation on unless a port is given.
inline DriverProfileConfig profile_config(const TempDir& dir, std::string port = {}) {
  DriverProfileConfig config;
  config.profile_number = 1;
  config.device_kind = DeviceKind::Auto;
  config.mcf_mock = port.empty();
  config.device_port = std::move(port);
  config.device_baud = 9600;
  config.device_write_timeout_ms = 500;
  config.device_auto_detect_timeout_ms = 300;
  config.operation_journal_file = dir / "journal.sqlite3";
  return config;
}

inline std::shared_ptr<McfRuntime> make_runtime(const DriverProfileConfig& config) {
  return std::make_shared<McfRuntime>(config, std::make_shared<MockDeviceState>(),
                                      OperationJournal::for_profile(config));
}

// Waits until `condition` holds, at most `limit`.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The rows of the journal's `operations` table, as "key|device_kind|status".
inline std::vector<std::string> journal_rows(const std::string& path) {
  return testing::journal_rows_of(path, "operation_key, device_kind, status");
}

inline bool journal_exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

inline BillInput sample_bill(std::optional<std::string> key = std::nullopt) {
  BillInput b;
  b.idempotency_key = std::move(key);
  b.isf = "ISF-1";
  b.invoice_number = "F-1";
  b.price_mode = "TTC";
  ProductInput p;
  p.label = "Pain";
  p.tax = "B";
  p.price = 1000;
  p.quantity = 2;
  b.products.push_back(p);
  b.payments.push_back(PaymentInput{"E", 2000});
  return b;
}

}  // namespace eovanti::commands_test
