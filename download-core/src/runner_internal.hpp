#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/system_error.hpp"

namespace qorx::core {

// Starts one detached thread running `body`, or gives the system's refusal.
using ThreadStarter = std::move_only_function<std::expected<void, platform::SystemError>(
    std::move_only_function<void()> body)>;

// Replaces the way the runner starts its reader threads and gives back the previous one. Only the
// tests use it, to produce a refused thread start, which cannot be brought about for real.
ThreadStarter replace_thread_starter(ThreadStarter starter);

// The proxy address as the notes show it: the credentials before the last at sign, after the
// scheme separator, replaced by three asterisks.
std::string mask_proxy_credentials(std::string_view proxy);

}  // namespace qorx::core
