#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include "driver/context/continuation_executor.hpp"
#include "driver/ws_client/ws_stream.hpp"
#include "tests/support/two_thread_runtime.hpp"

namespace eovanti {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using testing::TwoThreadRuntime;

// A read or write of the link's socket that completes at once (a write the socket takes
// whole, a read of bytes already there) continues the step that started it: its handler
// runs on the thread that started it, on the handler's own executor (the link's strand),
// and the other runtime thread is not woken to take it.
TEST(WatchedSocket, ImmediateCompletionsStayWithTheThreadThatStartedThem) {
  TwoThreadRuntime runtime;
  const asio::any_io_executor strand =
      asio::make_strand(ContinuationExecutor<asio::any_io_executor>(runtime.context().get_executor()));
  tcp::acceptor acceptor(runtime.context(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  asio::io_context peer_context;  // never run: the peer's socket stays out of the runtime's event loop
  tcp::socket peer(peer_context);
  peer.connect(acceptor.local_endpoint());
  WatchedSocket watched(runtime.context().get_executor());
  acceptor.accept(watched.next_layer());
  runtime.settle();

  constexpr int kRounds = 30;
  // Counted around each operation only: a byte arriving for a read wakes the event loop by itself.
  std::array<long, 2> sleeps{0, 0};  // writes, reads
  for (int round = 0; round < kRounds; ++round) {
    const bool reading = round % 2 == 1;
    if (reading) {
      asio::write(peer, asio::buffer("r", 1));
      runtime.settle();  // the byte is there, both threads asleep
    }
    std::array<char, 1> byte{'w'};
    const long before = runtime.sleeps();
    std::promise<bool> done;  // whether the handler ran where it must
    asio::post(strand, [&] {
      const auto starter = std::this_thread::get_id();
      auto handler = asio::bind_executor(strand, [&, starter](boost::system::error_code ec, std::size_t n) {
        done.set_value(!ec && n == 1 && std::this_thread::get_id() == starter &&
                       strand.target<asio::strand<ContinuationExecutor<asio::any_io_executor>>>()
                           ->running_in_this_thread());
      });
      if (reading) {
        watched.async_read_some(asio::buffer(byte), std::move(handler));
      } else {
        watched.async_write_some(asio::buffer(byte), std::move(handler));
      }
    });
    auto result = done.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "round " << round;
    EXPECT_TRUE(result.get()) << (reading ? "read" : "write") << ", round " << round;
    runtime.settle();
    sleeps[reading ? 1 : 0] += runtime.sleeps() - before;
    if (!reading) {
      asio::read(peer, asio::buffer(byte));
      runtime.settle();
    }
  }
  if (TwoThreadRuntime::counts_wakeups()) {
    // One wake-up per operation: the runtime thread that takes the step handed in.
    EXPECT_LT(sleeps[0], kRounds / 2 * 3 / 2) << "writes woke the runtime's threads " << sleeps[0] << " times";
    EXPECT_LT(sleeps[1], kRounds / 2 * 3 / 2) << "reads woke the runtime's threads " << sleeps[1] << " times";
  }
}

}  // namespace
}  // namespace eovanti
