/*
 * Keeps one process-wide hook pointer in an atomic, so a test build can install or clear it while
 * driver threads reach checkpoints.
 */
#include "driver/ws_client/certification_checkpoints.hpp"

#include <atomic>

namespace eovanti {

namespace {
std::atomic<CertificationCheckpointHook> installed_hook{nullptr};
}  // namespace

std::string_view certification_checkpoint_name(CertificationCheckpoint point) noexcept {
  switch (point) {
    case CertificationCheckpoint::FirstLookupDone: return "first-lookup-done";
    case CertificationCheckpoint::OpeningMarked: return "opening-marked";
    case CertificationCheckpoint::ClosingAnswered: return "closing-answered";
  }
  // Reached only for a value outside the three enumerators, such as an integer cast to the enum.
  return "";
}

void set_certification_checkpoint_hook(CertificationCheckpointHook hook) noexcept { installed_hook.store(hook); }

void reach_certification_checkpoint(CertificationCheckpoint point) noexcept {
  // The hook is loaded once into a local. A concurrent clear between the null test and the call
  // therefore cannot turn into a call through null.
  if (const auto hook = installed_hook.load()) hook(point);
}

}  // namespace eovanti
