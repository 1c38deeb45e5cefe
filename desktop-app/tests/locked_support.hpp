#pragma once

// Puts a Locked value into the state that a holder crashing inside it leaves behind.

#include <stdexcept>
#include <thread>

#include "app/state.hpp"

namespace qorx::app::testing {

// Fails while holding `lock`, on a thread of its own, as a crashing holder would.
template <typename T>
void poison(Locked<T>& lock) {
    std::thread([&lock] {
        try {
            (void)lock.with_locked([] { throw std::runtime_error("holder failed"); });
        } catch (const std::runtime_error&) {
        }
    }).join();
}

}  // namespace qorx::app::testing
