#pragma once
// Named points of a certification's road where a test build can stop the process, so
// that its crash tests can kill the driver at an exact step. The driver itself installs
// no hook: reaching a point then does nothing.

#include <string_view>

namespace eovanti {

enum class CertificationCheckpoint {
  FirstLookupDone,  // the first lookup found nothing and the bill is valid; not yet claimed
  OpeningMarked,    // the journal says the invoice may be open; the opening not yet sent
  ClosingAnswered,  // the device answered the closing; the result not yet recorded
};

// "first-lookup-done", "opening-marked", "closing-answered"
std::string_view certification_checkpoint_name(CertificationCheckpoint point) noexcept;

using CertificationCheckpointHook = void (*)(CertificationCheckpoint);

// Installs the hook called at every point (nullptr: none).
void set_certification_checkpoint_hook(CertificationCheckpointHook hook) noexcept;

// Calls the installed hook, if any.
void reach_certification_checkpoint(CertificationCheckpoint point) noexcept;

}  // namespace eovanti
