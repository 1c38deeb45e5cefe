#pragma once

#include <atomic>
#include <memory>

namespace qorx::core {

// A shared flag that asks a running download to stop. Copies share the one flag; once set it
// stays set.
class CancelFlag {
  public:
    // A new, unset flag.
    static CancelFlag create() { return CancelFlag(std::make_shared<std::atomic<bool>>(false)); }

    void cancel() const { flag_->exchange(true); }
    bool is_cancelled() const { return flag_->load(); }

  private:
    explicit CancelFlag(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}

    std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace qorx::core
