/*
 * Answers the INFO, PORTS and CHECK questions for one profile and renders the answers as JSON.
 * query_device_info and check_device delegate to the profile's ProfileDeviceOperations;
 * query_device_info adds a single timed retry. query_ports combines the profile's config with the
 * device kind and protocol the runtime has detected, plus two port listings run on the blocking
 * pool. The JSON writers build nlohmann objects, whose keys come out sorted, and dump_reply_json
 * writes them compactly.
 */
#include "driver/ws_client/device_queries.hpp"

#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "driver/config/setting_parsers.hpp"
#include "driver/context/blocking_work.hpp"
#include "driver/context/runtime_scope.hpp"
#include "driver/korvane/bcc_exchange.hpp"

namespace eovanti {

namespace {

// An empty DEVICE_PORT becomes an absent value, which port_overview_json writes as null.
std::optional<std::string> non_empty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

nlohmann::json optional_text(const std::optional<std::string>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

boost::asio::awaitable<Result<DeviceInfo>> query_device_info(std::shared_ptr<McfRuntime> runtime,
                                                             ProfileDeviceOperations ops) {
  auto first = co_await ops.read_info(runtime);
  // A success, or any error other than a semaphore timeout, is returned as it is. Only the timeout
  // gets the retry.
  if (first || !is_semaphore_timeout(first.error())) co_return first;
  // The pause is a timer on the coroutine's own executor, so no thread is blocked while waiting.
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, kSemaphoreRetryDelay);
  co_await pause.async_wait(boost::asio::use_awaitable);
  // The second read's result is the answer whatever it is; there is no third attempt.
  co_return co_await ops.read_info(runtime);
}

boost::asio::awaitable<Result<DeviceInfo>> query_device_info(std::shared_ptr<McfRuntime> runtime) {
  auto ops = device_operations_for(runtime->config);
  co_return co_await query_device_info(std::move(runtime), std::move(ops));
}

boost::asio::awaitable<Result<PortOverview>> query_ports(std::shared_ptr<McfRuntime> runtime, PortLister lister) {
  // The config is copied by value so the detection lambda below can capture it by value for the
  // blocking pool.
  const DriverProfileConfig config = runtime->config;
  PortOverview overview;
  overview.target_vid = config.device_vid;
  overview.target_pid = config.device_pid;
  overview.device_kind = std::string(device_kind_id(config.device_kind));
  overview.configured = non_empty(config.device_port);
  {
    // The state when the query starts; no co_await inside the scope.
    auto scope = scope_runtime(runtime);
    // Each detected value is set only when the runtime has one; otherwise it stays absent and is
    // written as null.
    if (auto kind = current_device_kind()) overview.detected_device_kind = std::string(device_kind_id(*kind));
    if (auto protocol = current_protocol()) overview.detected_protocol = std::string(*protocol);
  }

  // Named work items: the blocking pool owns them, never a temporary of the co_await.
  auto listing = [lister]() { return list_ports_blocking(lister); };
  auto listed = co_await run_blocking("listage des ports série", std::move(listing));
  // A failure of the first listing ends the whole query; no partial overview is returned.
  if (!listed) co_return fail(listed.error());
  overview.available = std::move(*listed);

  auto detection = [lister, config]() -> Result<std::optional<std::string>> {
    return list_ports_blocking(config, lister);
  };
  auto candidate = co_await run_blocking("détection du port MCF", std::move(detection));
  // A failed detection is dropped, and detected stays absent rather than failing the query.
  if (candidate) overview.detected = std::move(*candidate);
  co_return overview;
}

boost::asio::awaitable<Status> check_device(std::shared_ptr<McfRuntime> runtime, ProfileDeviceOperations ops) {
  co_return co_await ops.probe(std::move(runtime));
}

boost::asio::awaitable<Status> check_device(std::shared_ptr<McfRuntime> runtime) {
  auto ops = device_operations_for(runtime->config);
  co_return co_await check_device(std::move(runtime), std::move(ops));
}

nlohmann::json device_info_map_json(const DeviceInfo& info) {
  nlohmann::json out = nlohmann::json::object();
  // The record's own writer gives every member; the map sorts them.
  const auto record = device_info_json(info);
  // Copying into a fresh object makes the keys come out in nlohmann's sorted order, whatever order
  // device_info_json used.
  for (const auto& [key, value] : record.items()) out[key] = value;
  return out;
}

nlohmann::json port_entry_json(const PortListEntry& entry) {
  nlohmann::json out = nlohmann::json::object();
  out["path"] = entry.path;
  if (!entry.usb) {
    out["usb"] = nullptr;
    return out;
  }
  nlohmann::json usb = nlohmann::json::object();
  // Vendor and product ids are written as four uppercase hex digits, zero-padded; vendor id 0x3EB
  // gives "03EB".
  usb["vid"] = fmt::format("{:04X}", entry.usb->vendor_id);
  usb["pid"] = fmt::format("{:04X}", entry.usb->product_id);
  // A missing manufacturer or product is written as the empty text rather than null, unlike the
  // overview's optional members.
  usb["manufacturer"] = entry.usb->manufacturer.value_or("");
  usb["product"] = entry.usb->product.value_or("");
  out["usb"] = std::move(usb);
  return out;
}

nlohmann::json port_overview_json(const PortOverview& overview) {
  nlohmann::json out = nlohmann::json::object();
  out["target_vid"] = overview.target_vid;
  out["target_pid"] = overview.target_pid;
  out["device_kind"] = overview.device_kind;
  out["detected_device_kind"] = optional_text(overview.detected_device_kind);
  out["detected_protocol"] = optional_text(overview.detected_protocol);
  out["configured"] = optional_text(overview.configured);
  out["detected"] = optional_text(overview.detected);
  nlohmann::json available = nlohmann::json::array();
  for (const auto& entry : overview.available) available.push_back(port_entry_json(entry));
  out["available"] = std::move(available);
  return out;
}

std::string dump_reply_json(const nlohmann::json& value) {
  // An indent of -1 means no newlines or spaces, and ensure_ascii false keeps UTF-8 text
  // unescaped. The replace handler swaps invalid UTF-8 for U+FFFD instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace eovanti
