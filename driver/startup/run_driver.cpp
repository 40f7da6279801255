#include "driver/startup/run_driver.hpp"

#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "driver/common/exception_text.hpp"
#include "driver/config/profile_config.hpp"
#include "driver/logging/log.hpp"
#include "driver/operations/journal_path.hpp"
#include "driver/startup/device_routes.hpp"
#include "driver/startup/profile_runtime.hpp"
#include "driver/startup/profile_validation.hpp"
#include "driver/server/http_endpoint.hpp"
#include "driver/ws_client/command_dispatch.hpp"
#include "driver/ws_client/ws_client.hpp"

namespace eovanti {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kBannerRule = "═══════════════════════════════════════════════";

using ReadyChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, EndpointReadyReport)>;
using DoneChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::exception_ptr)>;

// One share of the readiness channel's sending side. When the last share is dropped an
// end marker is queued behind the reports already sent, so the wait ends even when an
// HTTP task dies before reporting. (Closing the channel instead would discard reports
// still buffered: a task that reports and then drops its share before the receiver
// waits would count as missing.)
struct ReadyShare {
  explicit ReadyShare(std::shared_ptr<ReadyChannel> c) : channel(std::move(c)) {}
  ~ReadyShare() { channel->try_send(asio::experimental::error::channel_closed, EndpointReadyReport{}); }
  std::shared_ptr<ReadyChannel> channel;
};

// Text of a JSON-like quoted string for the list forms of the readiness lines.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out += "\"";
  return out;
}

std::string number_list(const std::vector<uint64_t>& numbers) { return fmt::format("[{}]", fmt::join(numbers, ", ")); }

std::string failure_list(const std::vector<std::pair<uint64_t, std::string>>& failures) {
  std::vector<std::string> items;
  for (const auto& [n, text] : failures) items.push_back(fmt::format("({}, {})", n, debug_quoted(text)));
  return fmt::format("[{}]", fmt::join(items, ", "));
}

}  // namespace

asio::awaitable<void> run_driver() {
  install_logging();
  log_info(log_target::driver, "{}", kBannerRule);
  log_info(log_target::driver, "  E-Ovanti Driver  v1.0.0");
  log_info(log_target::driver, "  Mode : SaaS (WebSocket uniquement)");
  log_info(log_target::driver, "{}", kBannerRule);
  const DriverError error = co_await run_profiles();
  log_error(log_target::driver, "[runtime] Arrêt du driver : {}", error_display(error));
}

asio::awaitable<DriverError> run_profiles() {
  const auto& profiles = driver_profile_configs();
  const JournalPathResolver resolver = [](const std::string& path) { return resolve_journal_path(path); };
  if (auto problem = validate_profiles(profiles, kCompiledProfileCapacity, resolver)) {
    log_error(log_target::driver, "[init] Configuration multi-MCF invalide : {}", *problem);
    co_return DriverError::validation(*problem);
  }

  log_info(log_target::driver, "[init] {} profil(s) MCF actif(s)", profiles.size());
  for (const auto& p : profiles) {
    const std::string port_suffix =
        p.device_port.empty() ? std::string(" (détection auto)") : fmt::format(" (port fixé : {})", p.device_port);
    log_info(log_target::driver, "[init:{}] {} — module={} VID:PID={}:{}{} — HTTP {}:{}", p.profile_number, p.name,
             device_kind_id(p.device_kind), p.device_vid, p.device_pid, port_suffix, p.driver_host, p.driver_port);
    if (p.mcf_mock) {
      log_warn(log_target::driver, "[init:{}] MCF_MOCK actif — communications fiscales simulées", p.profile_number);
    }
  }

  std::vector<std::shared_ptr<McfRuntime>> runtimes;
  std::vector<uint64_t> expected;
  for (const auto& p : profiles) {
    runtimes.push_back(new_profile_runtime(p));
    expected.push_back(p.profile_number);
  }

  auto executor = co_await asio::this_coro::executor;
  auto ready_channel = std::make_shared<ReadyChannel>(executor, 64);
  auto ready_share = std::make_shared<ReadyShare>(ready_channel);
  const std::size_t task_count = runtimes.size() * 2;
  auto done_channel = std::make_shared<DoneChannel>(executor, task_count + 1);
  auto on_done = [done_channel](std::exception_ptr error) { done_channel->try_send(boost::system::error_code{}, error); };

  for (const auto& runtime : runtimes) {
    WsLinkOptions link;
    link.dispatch = [](std::shared_ptr<McfRuntime> rt, std::string text) {
      return ws_dispatch_message(std::move(rt), std::move(text));
    };
    asio::co_spawn(executor, ws_client_task(runtime, std::move(link)), on_done);
    ReadySender sender = [share = ready_share](EndpointReadyReport report) {
      share->channel->try_send(boost::system::error_code{}, std::move(report));
    };
    asio::co_spawn(executor, serve_profile_http(runtime, std::move(sender), device_route_handlers()), on_done);
  }
  ready_share.reset();

  std::vector<uint64_t> ready;
  std::vector<std::pair<uint64_t, std::string>> failed;
  while (ready.size() + failed.size() < runtimes.size()) {
    auto [ec, report] = co_await ready_channel->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    if (report.ready()) {
      ready.push_back(report.profile_number);
    } else {
      failed.emplace_back(report.profile_number, *report.failure);
    }
  }

  if (ready.empty()) {
    std::vector<std::string> parts;
    for (const auto& [n, text] : failed) parts.push_back(fmt::format("MCF {}: {}", n, text));
    for (uint64_t n : expected) {
      const bool reported = std::any_of(failed.begin(), failed.end(), [n](const auto& f) { return f.first == n; });
      if (!reported) parts.push_back(fmt::format("MCF {}: aucun endpoint HTTP prêt", n));
    }
    // The caller ends the process right after: the tasks still running go with it.
    co_return DriverError::internal(
        fmt::format("Aucun Profil MCF n'a pu démarrer : {}", fmt::join(parts, "; ")));
  }
  if (failed.empty() && ready.size() == expected.size()) {
    log_info(log_target::driver, "[runtime] Tous les Profils MCF sont prêts : {}", number_list(ready));
  } else {
    log_warn(log_target::driver, "[runtime] État dégradé : profils prêts={}, profils indisponibles={}",
             number_list(ready), failure_list(failed));
  }

  std::size_t running = task_count;
  while (running > 0) {
    auto [ec, error] = co_await done_channel->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    --running;
    if (error) {
      log_error(log_target::driver, "[runtime] Supervision d'un Profil MCF arrêtée : {}", exception_message(error));
    }
  }
  co_return DriverError::internal("Aucune supervision de Profil MCF active");
}

}  // namespace eovanti
