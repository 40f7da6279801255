// The status poll worker run in-process, with a stand-in clock (each pause waits for the
// test), port lister and HTTP getter; and the channel between it and the window.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gui/status/channel.hpp"
#include "gui/status/status_worker.hpp"
#include "gui/tests/status/driver_replies.hpp"

namespace eovanti::testing {
namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Runs gui_worker_thread on its own thread, with its clock, port lister, HTTP client builder and
// redraw hook replaced by test doubles, and checks the status list it sends each cycle; the
// channel type is then tested on its own. FakeDrivers answers each request according to the
// DriverMode set for that request's port and records every URL. WorkerRun plugs the doubles into
// StatusWorkerSeams and holds the window's ends of both channels. It makes every pause block until
// the test calls next_cycle(), so each list a test compares belongs to exactly one cycle. The
// shown_* helpers build the status a cycle should send for each driver behaviour.
enum class DriverMode { Healthy, Down, Foreign, Simulated, Throws };

// Drivers keyed by HTTP port, answering as their mode says.
class FakeDrivers {
 public:
  // Called from the test thread while the worker thread may be inside get(), so modes_ is guarded
  // by the same mutex.
  void set(std::uint16_t port, DriverMode mode) {
    std::lock_guard lock(mutex_);
    modes_[port] = mode;
  }
  std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }

  // Runs on the worker thread. It records the URL, then picks the mode for the port. A port with
  // no mode set answers as Down.
  HttpGetResult get(const HttpGetRequest& request) {
    const std::string url = "http://" + request.host + ":" + std::to_string(request.port) + request.target;
    DriverMode mode = DriverMode::Down;
    {
      std::lock_guard lock(mutex_);
      urls_.push_back(url);
      const std::size_t colon = url.rfind(':');
      const auto port = static_cast<std::uint16_t>(std::stoul(url.substr(colon + 1)));
      if (const auto it = modes_.find(port); it != modes_.end()) mode = it->second;
    }
    // /health answers with health_body(); any other target answers with check_body().
    const bool health = url.ends_with("/health");
    nlohmann::json body = health ? health_body() : check_body();
    switch (mode) {
      case DriverMode::Healthy:
        break;
      case DriverMode::Down:
        // An error instead of a response. The worker's message for it appears as "Driver
        // injoignable : connexion refusée" in shown_down().
        return std::unexpected("connexion refusée");
      case DriverMode::Foreign:
        // The whole body is replaced by one with a different driver_id. The worker reports this as
        // shown_foreign().
        body = {{"driver_id", "autre"}};
        break;
      case DriverMode::Simulated:
        // Marks the driver as a mock on /health only. The connection goes to "unknown" under
        // device on /health and at the top level on /check.
        if (health) body["mock"] = true;
        (health ? body["device"]["connection"] : body["connection"]) = "unknown";
        break;
      case DriverMode::Throws:
        // Throws out of the getter. StatusesInTargetOrder expects that target's status to be
        // default except for device presence.
        throw std::runtime_error("poll failed");
    }
    // Every answer that gets this far has HTTP status 200; only the body tells the modes apart.
    return HttpGetResponse{200, body.dump()};
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::uint16_t, DriverMode> modes_;
  std::vector<std::string> urls_;
};

// The worker on a thread of its own; each pause between cycles waits for advance().
class WorkerRun {
 public:
  // first is handed to the worker as its starting target list. with_client false makes
  // build_client return nullopt.
  explicit WorkerRun(ProbeTargetList first, bool with_client = true)
      : first_(std::move(first)), with_client_(with_client) {}

  // Starts the worker; its first cycle runs at once.
  void start() {
    const bool with_client = with_client_;
    // Jobs go from the window to the worker and statuses come back. The test keeps the job sender
    // and the status receiver, the window's two ends.
    auto [job_sender, job_receiver] = make_channel<ProbeTargetList>();
    auto [status_sender, status_receiver] = make_channel<ProfileStatusList>();
    jobs_.emplace(std::move(job_sender));
    statuses_.emplace(std::move(status_receiver));

    StatusWorkerSeams seams;
    seams.build_client = [this, with_client]() -> std::optional<HttpGetter> {
      if (!with_client) return std::nullopt;
      return HttpGetter([this](const HttpGetRequest& request) { return drivers.get(request); });
    };
    seams.list_ports = [this]() -> PortListing {
      std::lock_guard lock(mutex_);
      return ports_;
    };
    // Records the pause, wakes any pauses() waiter, then blocks until next_cycle() grants one
    // permit or the destructor releases every pause.
    seams.sleep = [this](milliseconds pause) {
      std::unique_lock lock(mutex_);
      pauses_.push_back(pause);
      paused_.notify_all();
      wake_.wait(lock, [&] { return allowed_ > 0 || released_; });
      // After a release, allowed_ may be 0, so a permit is used up only when one was granted.
      // released_ stays set, so every later pause returns at once.
      if (allowed_ > 0) --allowed_;
    };
    // Incremented on the worker thread and read by the test, hence the atomic.
    seams.request_redraw = [this] { ++redraws; };
    // The receiver, sender, first list and seams are moved into the thread, so start() can run
    // only once per WorkerRun.
    thread_ = std::thread([this, job_receiver = std::move(job_receiver), status_sender = std::move(status_sender),
                           first = std::move(first_), seams = std::move(seams)]() mutable {
      gui_worker_thread(std::move(job_receiver), std::move(status_sender), std::move(first), std::move(seams));
      // Set under the mutex after the worker returns, so window_gone_ends_worker() can wait on it.
      std::lock_guard lock(mutex_);
      ended_ = true;
      ended_signal_.notify_all();
    });
  }

  ~WorkerRun() {
    // Drops the window's end first. Releasing the pauses then lets a worker blocked in sleep
    // return, so join() finishes instead of waiting for a permit that never comes.
    statuses_.reset();
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // send returns false once the worker has dropped its job receiver.
  void send(ProbeTargetList targets) { EXPECT_TRUE(jobs_->send(std::move(targets))); }
  void set_ports(PortListing ports) {
    std::lock_guard lock(mutex_);
    ports_ = std::move(ports);
  }

  // The list of the cycle under way (the first one runs at once).
  ProfileStatusList receive() {
    // The 10 s limit turns a stuck worker into a failed expectation and an empty list rather than
    // a hung test.
    auto list = statuses_->receive_for(10s);
    EXPECT_TRUE(list.has_value()) << "no status list from the worker";
    return list.value_or(ProfileStatusList{});
  }
  // Ends the pause after the last cycle and takes the next cycle's list.
  ProfileStatusList next_cycle() {
    {
      std::lock_guard lock(mutex_);
      ++allowed_;
    }
    wake_.notify_all();
    return receive();
  }

  // The pauses asked for, once the worker has begun its `count`-th pause.
  std::vector<milliseconds> pauses(std::size_t count) {
    std::unique_lock lock(mutex_);
    // If 10 s pass first, this returns the pauses recorded so far, and the caller's comparison
    // fails.
    paused_.wait_for(lock, 10s, [&] { return pauses_.size() >= count; });
    return pauses_;
  }

  // Drops the window's end, lets the worker run a cycle and waits for it to end.
  bool window_gone_ends_worker() {
    // Resetting the receiver and then granting one permit lets the worker leave its pause, run a
    // cycle, find the window's end gone and return. The result is false if that takes over 10 s.
    statuses_.reset();
    std::unique_lock lock(mutex_);
    ++allowed_;
    wake_.notify_all();
    return ended_signal_.wait_for(lock, 10s, [&] { return ended_; });
  }

  FakeDrivers drivers;
  std::atomic<int> redraws{0};

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_signal_;
  std::condition_variable paused_;
  int allowed_ = 0;
  bool released_ = false;
  bool ended_ = false;
  std::vector<milliseconds> pauses_;
  // By default a single port without USB information is listed. The shown_* statuses expect the
  // device present with it.
  PortListing ports_ = std::vector<PortListEntry>{{"/dev/ttyUSB0", std::nullopt}};
  ProbeTargetList first_;
  bool with_client_;
  std::optional<ChannelSender<ProbeTargetList>> jobs_;
  std::optional<ChannelReceiver<ProfileStatusList>> statuses_;
  std::thread thread_;
};

// A healthy reply with the device present, as a cycle shows it when the driver answers normally.
ProfileStatus shown_healthy() {
  ProfileStatus status = healthy_status();
  status.device_present = true;
  return status;
}

// An unreachable driver: only the refusal message and device presence are set.
ProfileStatus shown_down() {
  ProfileStatus status;
  status.message = "Driver injoignable : connexion refusée";
  status.device_present = true;
  return status;
}

// What debounce sends for one of the first two failures after a healthy cycle: healthy fields
// kept, failure message added.
ProfileStatus held_healthy() {
  ProfileStatus status = shown_healthy();
  status.message = "Driver injoignable : connexion refusée";
  return status;
}

// The driver answers but is not identified, so mismatch is set. Debounce lets this through at
// once.
ProfileStatus shown_foreign() {
  ProfileStatus status;
  status.health_ok = true;
  status.mismatch = true;
  status.device_present = true;
  status.message =
      "Un autre backend ou une ancienne version répond sur ce port HTTP. Vérifiez l'exécutable et le service avant "
      "de tester le MCF.";
  return status;
}

using StatusList = ProfileStatusList;

TEST(StatusWorker, FirstCycleAtOnceThenAfterEachPause) {
  WorkerRun run({matching_target(1001)});
  run.drivers.set(1001, DriverMode::Healthy);
  run.start();
  // The first list arrives before any pause has been asked for.
  EXPECT_EQ(run.receive(), StatusList{shown_healthy()});
  EXPECT_EQ(run.next_cycle(), StatusList{shown_healthy()});
  // Each cycle asks for a redraw, then pauses 2 s.
  EXPECT_EQ(run.pauses(2), (std::vector<milliseconds>{2000ms, 2000ms}));
  EXPECT_EQ(run.redraws.load(), 2);
  // Each cycle queries /health and then /check, in that order.
  EXPECT_EQ(run.drivers.urls(),
            (std::vector<std::string>{"http://127.0.0.1:1001/health", "http://127.0.0.1:1001/check",
                                      "http://127.0.0.1:1001/health", "http://127.0.0.1:1001/check"}));
}

TEST(StatusWorker, NoActiveProfileSendsEmptyLists) {
  WorkerRun run({});
  run.start();
  // With no targets the worker still sends a list every cycle, and makes no request.
  EXPECT_EQ(run.receive(), StatusList{});
  EXPECT_EQ(run.next_cycle(), StatusList{});
  EXPECT_TRUE(run.drivers.urls().empty());
}

TEST(StatusWorker, StatusesInTargetOrder) {
  WorkerRun run({matching_target(1001), matching_target(1002), matching_target(1003)});
  run.drivers.set(1001, DriverMode::Healthy);
  run.drivers.set(1002, DriverMode::Down);
  run.drivers.set(1003, DriverMode::Throws);
  ProfileStatus thrown;
  thrown.device_present = true;
  run.start();
  // The throwing target gets a near-default status, and the other targets keep their places in the
  // list.
  EXPECT_EQ(run.receive(), (StatusList{shown_healthy(), shown_down(), thrown}));
}

TEST(StatusWorker, LastQueuedListWins) {
  WorkerRun run({matching_target(1001)});
  run.drivers.set(2002, DriverMode::Healthy);
  run.start();
  run.receive();
  // Both lists are queued while the worker is paused. Only the last one is polled, so no request
  // reaches port 2001.
  run.send({matching_target(2001), matching_target(2001)});
  run.send({matching_target(2002)});
  EXPECT_EQ(run.next_cycle(), StatusList{shown_healthy()});
  for (const auto& url : run.drivers.urls()) EXPECT_EQ(url.find(":2001/"), std::string::npos) << url;
}

// A healthy driver that stops answering stays shown for two cycles with the new message;
// the third failure is shown as it is, and so are the later ones.
TEST(StatusWorker, DebounceHoldsTwoFailures) {
  WorkerRun run({matching_target(1001)});
  run.drivers.set(1001, DriverMode::Healthy);
  run.start();
  EXPECT_EQ(run.receive(), StatusList{shown_healthy()});
  run.drivers.set(1001, DriverMode::Down);
  EXPECT_EQ(run.next_cycle(), StatusList{held_healthy()});
  EXPECT_EQ(run.next_cycle(), StatusList{held_healthy()});
  EXPECT_EQ(run.next_cycle(), StatusList{shown_down()});
  EXPECT_EQ(run.next_cycle(), StatusList{shown_down()});
  // Healthy again, then one failure: held again (the counter started over).
  run.drivers.set(1001, DriverMode::Healthy);
  // A healthy answer resets the failure counter, so the next failure is held again.
  EXPECT_EQ(run.next_cycle(), StatusList{shown_healthy()});
  run.drivers.set(1001, DriverMode::Down);
  EXPECT_EQ(run.next_cycle(), StatusList{held_healthy()});
}

TEST(StatusWorker, FailingFromTheStartShownAtOnce) {
  WorkerRun run({matching_target(1001)});
  run.start();
  // No mode is set, so the driver is Down from the start. With no healthy status before it, there
  // is nothing to hold.
  EXPECT_EQ(run.receive(), StatusList{shown_down()});
}

TEST(StatusWorker, SimulatedDeviceCountsAsHealthy) {
  WorkerRun run({matching_target(1001)});
  run.drivers.set(1001, DriverMode::Simulated);
  ProfileStatus simulated = shown_healthy();
  simulated.mock = true;
  simulated.connected = false;
  run.start();
  EXPECT_EQ(run.receive(), StatusList{simulated});
  run.drivers.set(1001, DriverMode::Down);
  simulated.message = "Driver injoignable : connexion refusée";
  // A simulated device with connected false still counts as healthy, so its first failure is held
  // like any other.
  EXPECT_EQ(run.next_cycle(), StatusList{simulated});
}

TEST(StatusWorker, ForeignBackendShownAtOnce) {
  WorkerRun run({matching_target(1001)});
  run.drivers.set(1001, DriverMode::Healthy);
  run.start();
  run.receive();
  run.drivers.set(1001, DriverMode::Foreign);
  // A foreign answer right after a healthy cycle is not held, because mismatch skips the hold.
  EXPECT_EQ(run.next_cycle(), StatusList{shown_foreign()});
}

// A list equal in every field keeps the debounce state; a change of one field (token,
// DTR text) starts it over, so the failure shows at once.
TEST(StatusWorker, ListChangeResetsDebounce) {
  struct Change {
    const char* name;
    void (*apply)(ProbeTarget&);
  };
  const std::vector<Change> changes{
      {"same", [](ProbeTarget&) {}},
      {"token", [](ProbeTarget& t) { t.http_api_token = "nouveau"; }},
      {"dtr", [](ProbeTarget& t) { t.device_dtr = "AUTO"; }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    WorkerRun run({matching_target(1001)});
    run.drivers.set(1001, DriverMode::Healthy);
    run.start();
    run.receive();
    run.drivers.set(1001, DriverMode::Down);
    EXPECT_EQ(run.next_cycle(), StatusList{held_healthy()});
    ProbeTarget target = matching_target(1001);
    change.apply(target);
    run.send({target});
    const bool same = std::string(change.name) == "same";
    // Only an identical list keeps the counter at 1, which holds this second failure. A changed
    // one makes it the first failure with no healthy status before it.
    EXPECT_EQ(run.next_cycle(), StatusList{same ? held_healthy() : shown_down()});
  }
}

TEST(StatusWorker, WithoutClientEmptyStatusesEveryCycle) {
  WorkerRun run({matching_target(1001), matching_target(1002)}, false);
  run.drivers.set(1001, DriverMode::Healthy);
  run.start();
  // Without an HTTP client, each cycle sends one default status per target, and the count follows
  // each new list.
  EXPECT_EQ(run.receive(), StatusList(2));
  run.send({matching_target(1001)});
  EXPECT_EQ(run.next_cycle(), StatusList(1));
  EXPECT_TRUE(run.drivers.urls().empty());
}

TEST(StatusWorker, FailedListingMeansAbsent) {
  WorkerRun run({matching_target(1001)});
  run.drivers.set(1001, DriverMode::Healthy);
  run.set_ports(std::unexpected(std::string("sysfs illisible")));
  ProfileStatus expected = shown_healthy();
  expected.device_present = false;
  run.start();
  // A listing error makes the device absent while the driver itself reads healthy.
  EXPECT_EQ(run.receive(), StatusList{expected});
}

TEST(StatusWorker, EndsWhenTheWindowIsGone) {
  WorkerRun run({matching_target(1001)});
  run.start();
  run.receive();
  EXPECT_TRUE(run.window_gone_ends_worker());
}

// ---------------------------------------------------------------------------------
// Channel

TEST(Channel, EachEndSeesTheOtherGo) {
  auto [sender, receiver] = make_channel<int>();
  // An empty channel gives nullopt without blocking.
  EXPECT_FALSE(receiver.try_receive());
  EXPECT_TRUE(sender.send(1));
  EXPECT_TRUE(sender.send(2));
  {
    // A copy counts as a second sender. Dropping it at the end of the block still leaves the
    // original.
    ChannelSender<int> copy = sender;
    EXPECT_TRUE(copy.send(3));
  }
  EXPECT_FALSE(receiver.senders_gone());
  // Values come out in the order they were sent.
  EXPECT_EQ(receiver.try_receive(), 1);
  {
    // The moved-from sender no longer counts. When last goes out of scope, no sender is left.
    ChannelSender<int> last = std::move(sender);
    EXPECT_FALSE(receiver.senders_gone());
  }
  EXPECT_TRUE(receiver.senders_gone());
  EXPECT_EQ(receiver.receive_for(10s), 2);  // what was sent stays to be taken
  EXPECT_EQ(receiver.try_receive(), 3);
  EXPECT_EQ(receiver.receive_for(10s), std::nullopt);  // returns at once: no sender left

  auto [sender2, receiver2] = make_channel<std::string>();
  EXPECT_FALSE(sender2.receiver_gone());
  { auto gone = std::move(receiver2); }
  EXPECT_TRUE(sender2.receiver_gone());
  EXPECT_FALSE(sender2.send("perdu"));
}

TEST(Channel, ReceiveWaitsForAnotherThread) {
  auto [sender, receiver] = make_channel<int>();
  std::thread producer([s = std::move(sender)]() mutable {
    // The delay makes receive_for start waiting before the value exists, so the wake-up path is
    // tested.
    std::this_thread::sleep_for(50ms);
    s.send(7);
  });
  EXPECT_EQ(receiver.receive_for(10s), 7);
  producer.join();
}

}  // namespace
}  // namespace eovanti::testing
