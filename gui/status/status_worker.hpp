#pragma once
// The background status poll: one thread that polls the driver of every active profile
// about every 2 s and hands the window one status list per cycle. The window sends it
// whole target lists; the newest list wins.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "driver/transport/port_listing.hpp"
#include "gui/status/channel.hpp"
#include "gui/status/http_get.hpp"
#include "gui/status/profile_status.hpp"

namespace eovanti {

using ProbeTargetList = std::vector<ProbeTarget>;
using ProfileStatusList = std::vector<ProfileStatus>;

inline constexpr std::chrono::milliseconds kStatusPollPause{2000};

// What the worker takes from its surroundings; tests put stand-ins in their place.
struct StatusWorkerSeams {
  // Builds the HTTP client shared by every poll; none when it cannot be built.
  std::function<std::optional<HttpGetter>()> build_client;
  PortLister list_ports;
  // Waits between two cycles.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Asks the window to draw again; safe from any thread.
  std::function<void()> request_redraw;
};

// http_get with its 3 s limits, the machine's port listing and a real sleep.
StatusWorkerSeams system_status_worker_seams(std::function<void()> request_redraw);

// Smooths short failures of one target. `fresh` is this cycle's status, `previous` the
// one shown last cycle and `failures` the target's counter: while a healthy profile
// fails (no 2xx answer, nothing to verify) for the first or second time in a row, the
// previous status stays, with the fresh message and device presence.
ProfileStatus debounce_status(const ProfileStatus& fresh, const ProfileStatus& previous, std::uint8_t& failures);

// The worker's loop, run on the calling thread until a send of statuses fails (the
// window is gone). `targets` is the first target list.
void gui_worker_thread(ChannelReceiver<ProbeTargetList> jobs, ChannelSender<ProfileStatusList> statuses,
                       ProbeTargetList targets, StatusWorkerSeams seams);

// Starts gui_worker_thread with the system seams on a detached thread of its own.
void start_gui_worker(ChannelReceiver<ProbeTargetList> jobs, ChannelSender<ProfileStatusList> statuses,
                      ProbeTargetList targets, std::function<void()> request_redraw);

}  // namespace eovanti
