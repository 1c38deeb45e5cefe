#include "app/state.hpp"

namespace qorx::app {

void clear_active_download(AppState& state, std::uint64_t job_id) {
    // A poisoned lock means the record can no longer be trusted; it stays for the rest of the run.
    (void)state.active_download.with_locked([job_id](std::optional<ActiveDownload>& active) {
        if (active && active->job_id == job_id) {
            active.reset();
        }
    });
}

}  // namespace qorx::app
