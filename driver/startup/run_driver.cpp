#include "driver/startup/run_driver.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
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
using namespace asio::experimental::awaitable_operators;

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

// The supervised set of every profile's long-lived tasks. Each task is spawned with a
// cancellation signal of its own, so that the set can abort them all. A task's entry
// (its signal) lives as long as the set or the task, whichever lasts longer.
class ProfileTasks {
 public:
  ProfileTasks(asio::any_io_executor executor, std::size_t capacity)
      : executor_(std::move(executor)), done_(std::make_shared<DoneChannel>(executor_, capacity + 1)) {}

  void spawn(asio::awaitable<void> task) {
    auto entry = std::make_shared<TaskEntry>();
    entries_.push_back(entry);
    auto on_done = [done = done_, entry](std::exception_ptr error) {
      entry->ended.store(true);
      done->try_send(boost::system::error_code{}, error);
    };
    asio::co_spawn(executor_, std::move(task), asio::bind_cancellation_slot(entry->signal.slot(), on_done));
    ++running_;
  }

  std::size_t running() const { return running_; }

  // The next task's end: a null pointer when it ended normally, else what ended it;
  // nullopt when the set can no longer tell.
  asio::awaitable<std::optional<std::exception_ptr>> next_end() {
    auto [ec, error] = co_await done_->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    --running_;
    co_return error;
  }

  // Aborts every task still running and waits for their ends, at most `grace`.
  asio::awaitable<void> abort_all(std::chrono::milliseconds grace) {
    for (auto& entry : entries_) {
      if (!entry->ended.load()) entry->signal.emit(asio::cancellation_type::terminal);
    }
    asio::steady_timer limit(executor_, grace);
    auto wait_for_ends = [this]() -> asio::awaitable<void> {
      while (running_ > 0) {
        if (!co_await next_end()) co_return;
      }
    };
    auto expiry = [&limit]() -> asio::awaitable<void> {
      co_await limit.async_wait(asio::as_tuple(asio::use_awaitable));
    };
    co_await (wait_for_ends() || expiry());
  }

 private:
  struct TaskEntry {
    asio::cancellation_signal signal;
    std::atomic<bool> ended{false};
  };

  asio::any_io_executor executor_;
  std::shared_ptr<DoneChannel> done_;
  std::vector<std::shared_ptr<TaskEntry>> entries_;
  std::size_t running_ = 0;
};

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
  // Named: GCC 12 may destroy a temporary of a co_await operand twice.
  ProfileRunOptions options;
  const DriverError error = co_await run_profiles(driver_profile_configs(), std::move(options));
  co_return error;
}

asio::awaitable<DriverError> run_profiles(const std::vector<DriverProfileConfig>& profiles,
                                          ProfileRunOptions options) {
  JournalPathResolver resolver = options.resolve_journal;
  if (!resolver) resolver = [](const std::string& path) { return resolve_journal_path(path); };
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
  ProfileTasks profile_tasks(executor, runtimes.size() * 2);
  for (const auto& runtime : runtimes) {
    WsLinkOptions link;
    link.endpoint = options.link_endpoint;
    link.timings = options.link_timings;
    link.dispatch = [](std::shared_ptr<McfRuntime> rt, WsCommand command) {
      return ws_dispatch_message(std::move(rt), std::move(command));
    };
    link.immediate_reply = ws_immediate_reply;
    profile_tasks.spawn(ws_client_task(runtime, std::move(link)));
    ReadySender sender = [share = ready_share](EndpointReadyReport report) {
      share->channel->try_send(boost::system::error_code{}, std::move(report));
    };
    profile_tasks.spawn(serve_profile_http(runtime, std::move(sender), device_route_handlers(), options.http));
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
    // Nothing keeps running: every task is stopped before the error goes back.
    co_await profile_tasks.abort_all(options.abort_grace);
    co_return DriverError::internal(
        fmt::format("Aucun Profil MCF n'a pu démarrer : {}", fmt::join(parts, "; ")));
  }
  if (failed.empty() && ready.size() == expected.size()) {
    log_info(log_target::driver, "[runtime] Tous les Profils MCF sont prêts : {}", number_list(ready));
  } else {
    log_warn(log_target::driver, "[runtime] État dégradé : profils prêts={}, profils indisponibles={}",
             number_list(ready), failure_list(failed));
  }

  while (profile_tasks.running() > 0) {
    const std::optional<std::exception_ptr> end = co_await profile_tasks.next_end();
    if (!end) break;
    if (*end) {
      log_error(log_target::driver, "[runtime] Supervision d'un Profil MCF arrêtée : {}", exception_message(*end));
    }
  }
  co_return DriverError::internal("Aucune supervision de Profil MCF active");
}

}  // namespace eovanti
