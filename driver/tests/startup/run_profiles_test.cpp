// run_profiles in-process: when no profile's HTTP endpoint can listen, every task is
// stopped before the error comes back.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "driver/startup/run_driver.hpp"
#include "tests/support/temp_dir.hpp"

namespace eovanti {
namespace {

using namespace std::chrono_literals;

TEST(RunProfiles, NoProfileReadyStopsEveryTaskBeforeReturning) {
  testing::TempDir dir;
  // The profile's HTTP port is taken by a listening socket.
  boost::asio::io_context holder;
  boost::asio::ip::tcp::acceptor taken(holder, {boost::asio::ip::make_address("127.0.0.1"), 0});
  DriverProfileConfig profile;
  profile.profile_number = 1;
  profile.name = "MCF 1";
  profile.driver_host = "127.0.0.1";
  profile.driver_port = taken.local_endpoint().port();
  profile.operation_journal_file = dir / "journal.json";

  ProfileRunOptions options;
  // No root certificate: every attempt of the link fails before connecting, and the
  // link waits to try again, for ever unless it is stopped.
  options.link_endpoint = WsEndpoint{"127.0.0.1", 9, ""};
  options.http.retry_delay = 50ms;
  options.resolve_journal = [](const std::string& path) -> std::expected<std::string, std::string> {
    return path + ".sqlite3";
  };

  boost::asio::io_context io;
  std::promise<std::string> result;
  const std::vector<DriverProfileConfig> profiles{profile};
  auto run = [&profiles, &options, &result]() -> boost::asio::awaitable<void> {
    const DriverError error = co_await run_profiles(profiles, options);
    result.set_value(error_display(error));
  };
  boost::asio::co_spawn(io, run(), [&result](std::exception_ptr error) {
    if (error) result.set_exception(error);
  });
  // The threads run out of work only when nothing is left running.
  std::vector<std::thread> threads;
  std::promise<void> all_ended;
  std::atomic<int> running{2};
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      io.run();
      if (--running == 0) all_ended.set_value();
    });
  }
  auto ended = all_ended.get_future();
  const bool stopped_by_itself = ended.wait_for(20s) == std::future_status::ready;
  if (!stopped_by_itself) io.stop();
  for (auto& t : threads) t.join();

  EXPECT_TRUE(stopped_by_itself) << "tasks still running after run_profiles returned";
  auto future = result.get_future();
  ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
  const std::string text = future.get();
  EXPECT_TRUE(text.starts_with("Erreur interne : Aucun Profil MCF n'a pu démarrer : MCF 1: ")) << text;
}

}  // namespace
}  // namespace eovanti
