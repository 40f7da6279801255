#include "gui/status/status_worker.hpp"

#include <exception>
#include <thread>
#include <utility>

#include "gui/status/applied_config.hpp"
#include "gui/status/device_presence.hpp"
#include "gui/status/driver_probe.hpp"

namespace eovanti {

namespace {

class StatusWorker {
 public:
  StatusWorker(ChannelReceiver<ProbeTargetList> jobs, ChannelSender<ProfileStatusList> statuses,
               ProbeTargetList targets, StatusWorkerSeams seams)
      : jobs_(std::move(jobs)),
        statuses_(std::move(statuses)),
        targets_(std::move(targets)),
        seams_(std::move(seams)) {
    try {
      // A build that fails or throws leaves client_ empty, and every cycle then sends only empty
      // statuses.
      if (seams_.build_client) client_ = seams_.build_client();
    } catch (...) {
      client_.reset();
    }
  }

  void run() {
    while (run_cycle()) seams_.sleep(kStatusPollPause);
  }

 private:
  // One cycle; false when the window is gone.
  bool run_cycle() {
    while (auto list = jobs_.try_receive()) targets_ = std::move(*list);
    // Nothing is polled without a client; the send's result still ends the loop once the window is
    // gone.
    if (!client_) return statuses_.send(ProfileStatusList(targets_.size()));

    // History belongs to list positions; after a change it would pair with the wrong targets, so
    // it starts over.
    if (targets_ != polled_) {
      previous_.clear();
      failures_.clear();
      polled_ = targets_;
    }
    // After a reset this gives zero counters and empty previous statuses; with an unchanged list
    // it does nothing.
    failures_.resize(targets_.size(), 0);
    previous_.resize(targets_.size());

    std::optional<std::vector<PortListEntry>> ports;
    try {
      if (seams_.list_ports) {
        // ports stays nullopt when the listing gives none or throws, and is passed on as such.
        if (auto listing = seams_.list_ports()) ports = std::move(*listing);
      }
    } catch (...) {
      ports.reset();
    }

    ProfileStatusList fresh = poll_all();
    for (std::size_t i = 0; i < targets_.size(); ++i) {
      // Presence and the settings check come before debouncing, since debounce_status reads
      // fresh.mismatch and carries fresh.device_present.
      fresh[i].device_present = device_present(targets_[i], ports, targets_.size());
      compare_applied_config(fresh[i], targets_[i]);
      fresh[i] = debounce_status(fresh[i], previous_[i], failures_[i]);
    }
    // The debounced statuses, i.e. what was shown, not the raw polls.
    previous_ = fresh;
    // A failed send means the window is gone: the loop ends with no redraw.
    if (!statuses_.send(std::move(fresh))) return false;
    if (seams_.request_redraw) seams_.request_redraw();
    return true;
  }

  // Every target polled on a thread of its own, all at once; the statuses in target
  // order. A poll that fails abnormally gives the empty status.
  ProfileStatusList poll_all() {
    ProfileStatusList results(targets_.size());
    std::vector<std::thread> threads;
    threads.reserve(targets_.size());
    for (std::size_t i = 0; i < targets_.size(); ++i) {
      // Each thread writes only its own preallocated element, so no lock is needed; the references
      // stay valid because every started thread is joined before returning.
      const auto poll = [this, &results, i] {
        try {
          results[i] = poll_driver_health(*client_, targets_[i]);
        } catch (...) {
          results[i] = ProfileStatus{};
        }
      };
      try {
        threads.emplace_back(poll);
      } catch (...) {
        // No thread for this target: its status stays empty.
      }
    }
    for (auto& thread : threads) thread.join();
    return results;
  }

  ChannelReceiver<ProbeTargetList> jobs_;
  ChannelSender<ProfileStatusList> statuses_;
  ProbeTargetList targets_;
  StatusWorkerSeams seams_;
  std::optional<HttpGetter> client_;
  ProbeTargetList polled_;
  ProfileStatusList previous_;
  // Consecutive failures per target since it was last healthy, capped at 255.
  std::vector<std::uint8_t> failures_;
};

}  // namespace

StatusWorkerSeams system_status_worker_seams(std::function<void()> request_redraw) {
  StatusWorkerSeams seams;
  seams.build_client = []() -> std::optional<HttpGetter> {
    return HttpGetter([](const HttpGetRequest& request) { return http_get(request); });
  };
  seams.list_ports = system_port_lister();
  seams.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  seams.request_redraw = std::move(request_redraw);
  return seams;
}

ProfileStatus debounce_status(const ProfileStatus& fresh, const ProfileStatus& previous, std::uint8_t& failures) {
  // Only a fall from healthy, with no 2xx answer and nothing to verify, counts; anything else
  // resets the counter. From 0: failure one gives 1 and the old status is held, two gives 2, held;
  // three gives 3 and the fresh status shows, and since that is now the previous one, the next
  // cycle resets to 0.
  if (!fresh.health_ok && !fresh.mismatch && is_healthy(previous)) {
    if (failures < 255) ++failures;
    if (failures >= 3) return fresh;
    ProfileStatus held = previous;
    held.message = fresh.message;
    held.device_present = fresh.device_present;
    return held;
  }
  failures = 0;
  return fresh;
}

void gui_worker_thread(ChannelReceiver<ProbeTargetList> jobs, ChannelSender<ProfileStatusList> statuses,
                       ProbeTargetList targets, StatusWorkerSeams seams) {
  StatusWorker(std::move(jobs), std::move(statuses), std::move(targets), std::move(seams)).run();
}

void start_gui_worker(ChannelReceiver<ProbeTargetList> jobs, ChannelSender<ProfileStatusList> statuses,
                      ProbeTargetList targets, std::function<void()> request_redraw) {
  // Nobody joins the thread; it ends by itself when a send of statuses fails.
  std::thread(gui_worker_thread, std::move(jobs), std::move(statuses), std::move(targets),
              system_status_worker_seams(std::move(request_redraw)))
      .detach();
}

}  // namespace eovanti
