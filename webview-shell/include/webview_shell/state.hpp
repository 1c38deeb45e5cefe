#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace qorx::shell {

// The shell's managed state: at most one value per type, shared by reference count between the
// registry and whoever looks it up. Values are registered while the application is built and are
// kept until the process ends; lookups may come from any thread.
class StateRegistry {
  public:
    // Registers `value` as the one value of type T. False, and nothing changes, when a value of
    // that type is already registered (the builder treats that as a programming fault).
    template <typename T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // The registered value of type T, or null when none is registered.
    template <typename T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        auto found = values_.find(std::type_index(typeid(T)));
        if (found == values_.end()) {
            return nullptr;
        }
        return std::static_pointer_cast<T>(found->second);
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace qorx::shell
