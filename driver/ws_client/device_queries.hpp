#pragma once
// The three read-only questions about a profile's device that both command channels
// ask (the hosted-service INFO, PORTS and CHECK, and the HTTP /info, /ports and
// /check), and the JSON forms of their answers. The runtime is the profile's; device
// work runs on the blocking pool.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "driver/errors/driver_error.hpp"
#include "driver/context/mcf_runtime.hpp"
#include "driver/model/device_info.hpp"
#include "driver/transport/port_listing.hpp"
#include "driver/device_family/device_operations.hpp"

namespace eovanti {

// The serial ports of the machine and how the profile's device port is chosen.
struct PortOverview {
  std::string target_vid;   // DEVICE_VID as stored
  std::string target_pid;   // DEVICE_PID as stored
  std::string device_kind;  // "auto", "korvane" or "datamega"
  std::optional<std::string> detected_device_kind;
  std::optional<std::string> detected_protocol;
  std::optional<std::string> configured;  // DEVICE_PORT, absent when empty
  std::optional<std::string> detected;    // the port detection would choose
  std::vector<PortListEntry> available;
};

// The pause before the one new read after a semaphore timeout.
inline constexpr std::chrono::milliseconds kSemaphoreRetryDelay{300};

// Reads the device information (waiting for the device gate); after an error that
// is_semaphore_timeout recognises, waits 300 ms on a timer and reads once more, whose
// result is then the answer.
boost::asio::awaitable<Result<DeviceInfo>> query_device_info(std::shared_ptr<McfRuntime> runtime,
                                                             ProfileDeviceOperations ops);
boost::asio::awaitable<Result<DeviceInfo>> query_device_info(std::shared_ptr<McfRuntime> runtime);

// Lists the ports (SERIAL_ERROR "Listage ports : {}" on failure), then lists them again
// for the detection candidate (a failure there only leaves `detected` absent). Takes
// neither the device gate nor the port lock.
boost::asio::awaitable<Result<PortOverview>> query_ports(std::shared_ptr<McfRuntime> runtime,
                                                         PortLister lister = system_port_lister());

// Probes the device only when the device gate is free at once; DEVICE_BUSY (nothing
// sent) otherwise.
boost::asio::awaitable<Status> check_device(std::shared_ptr<McfRuntime> runtime, ProfileDeviceOperations ops);
boost::asio::awaitable<Status> check_device(std::shared_ptr<McfRuntime> runtime);

// ---- JSON forms (generic maps: keys come out in ascending byte order) ----

// The 35 members of a DeviceInfo, each a text.
nlohmann::json device_info_map_json(const DeviceInfo& info);
// {"path":…,"usb":null} or {"path":…,"usb":{"manufacturer":…,"pid":"6119","product":…,"vid":"03EB"}}.
nlohmann::json port_entry_json(const PortListEntry& entry);
// The eight members of a PortOverview; absent values as null.
nlohmann::json port_overview_json(const PortOverview& overview);

// A map written compactly, bytes that are not UTF-8 replaced (device texts may hold any).
std::string dump_reply_json(const nlohmann::json& value);

}  // namespace eovanti
