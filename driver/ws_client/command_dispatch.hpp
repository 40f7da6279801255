#pragma once
// One command of the hosted service, from its text to its reply: BILL goes to the bill
// certification, INFO, PORTS and CHECK are answered from the device queries, PONG and
// texts that are no command (unless they still name a bill's invoice id) get no reply.
//
// Replies other than the BILL_RESULT success form are generic maps written compactly,
// keys in ascending byte order:
//   {"data":{…35 DeviceInfo members…},"status":"success","type":"INFO_RESULT"}
//   {"data":{…port overview…},"status":"success","type":"PORTS_RESULT"}
//   {"data":{"status":"Ready"},"status":"success","type":"CHECK_RESULT"}
//   {"data":{"code":"DEVICE_BUSY","status":"Busy"},"status":"success","type":"CHECK_RESULT"}
//   {"data":{"error":…,"status":"DeviceNotConnected"},"status":"success","type":"CHECK_RESULT"}
//   {"error":…,"status":"error","type":"INFO_RESULT"} (and PORTS_RESULT)

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "driver/errors/driver_error.hpp"
#include "driver/context/mcf_runtime.hpp"
#include "driver/model/device_info.hpp"
#include "driver/transport/port_listing.hpp"
#include "driver/device_family/device_operations.hpp"
#include "driver/ws_client/device_queries.hpp"
#include "driver/ws_client/ws_dispatch.hpp"

namespace eovanti {

// What the commands run against: the profile's device operations and the port listing.
struct CommandServices {
  ProfileDeviceOperations device;
  PortLister port_lister;
};

// The services of a profile: its family's operations and the machine's port listing.
CommandServices command_services_for(const DriverProfileConfig& config);

// The dispatch of the hosted-service link (a WsDispatchFn): the reply text, or nullopt.
boost::asio::awaitable<std::optional<std::string>> ws_dispatch_message(std::shared_ptr<McfRuntime> runtime,
                                                                       WsCommand command);
// The same with the services given; from the text alone, it is parsed first.
boost::asio::awaitable<std::optional<std::string>> ws_dispatch_with(std::shared_ptr<McfRuntime> runtime,
                                                                    WsCommand command, CommandServices services);
boost::asio::awaitable<std::optional<std::string>> ws_dispatch_with(std::shared_ptr<McfRuntime> runtime,
                                                                    std::string text, CommandServices services);

// Logs "[wss] BILL reçu — invoiceId: {invoiceId}", the line of every BILL taken.
void log_bill_received(std::string_view invoice_id);

// The link's immediate reply (a WsImmediateReplyFn): a BILL whose key this process
// remembers is answered from memory, after its "[wss] BILL reçu" line; nullopt for
// every other command.
std::optional<std::string> ws_immediate_reply(McfRuntime& runtime, const WsCommand& command);

// The reply texts of the three device commands.
std::string info_result_message(const Result<DeviceInfo>& outcome);
std::string ports_result_message(const Result<PortOverview>& outcome);
std::string check_result_message(const Status& outcome);

}  // namespace eovanti
