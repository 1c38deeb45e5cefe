#pragma once

#include <expected>
#include <utility>

// Error propagation for functions that return std::expected: each step that may fail either
// yields its value or returns its error from the calling function at once.
//
//   QORX_TRY(fd, open_private(path, 0, 0600));   // fd names the value; on failure, return.
//   QORX_TRY_VOID(check_private_entry(info));     // for steps that yield nothing.
//
// The error type of the step must convert to the calling function's own. The error is moved out
// of the step's result, so a move-only error passes through as well.

#define QORX_TRY(var, expr)                                      \
    auto var##_result = (expr);                                  \
    if (!var##_result) {                                         \
        return std::unexpected(std::move(var##_result).error()); \
    }                                                            \
    auto&& var = *var##_result

#define QORX_TRY_VOID(expr)                                   \
    do {                                                      \
        if (auto tried = (expr); !tried) {                    \
            return std::unexpected(std::move(tried).error()); \
        }                                                     \
    } while (false)
