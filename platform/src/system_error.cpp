/*
 * Builds SystemError values from errno codes or from a kind and text. kind_of_errno maps ENOENT to
 * NotFound, EACCES and EPERM to PermissionDenied, and everything else to Other. from_errno formats
 * the text as "message (os error N)".
 */
#include "platform/system_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace qorx::platform {

namespace {

ErrorKind kind_of_errno(int code) {
    switch (code) {
        case ENOENT:
            return ErrorKind::NotFound;
        case EACCES:
        case EPERM:
            return ErrorKind::PermissionDenied;
        default:
            return ErrorKind::Other;
    }
}

}  // namespace

std::string errno_message(int code) {
    char buffer[256];
    // The GNU strerror_r returns its text, which may or may not live in the buffer.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    // Trailing whitespace is trimmed so that the text fits inside the "(os error N)" format.
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                             text.back() == '\t')) {
        text.pop_back();
    }
    return text;
}

SystemError SystemError::from_errno(int code) {
    return SystemError(code, kind_of_errno(code),
                       fmt::format("{} (os error {})", errno_message(code), code));
}

// Must run right after the failing call, before anything else can change errno.
SystemError SystemError::last() {
    return from_errno(errno);
}

SystemError SystemError::with_text(int code, std::string text) {
    return SystemError(code, kind_of_errno(code), std::move(text));
}

// Code 0 marks an error that no system call reported.
SystemError SystemError::custom(ErrorKind kind, std::string text) {
    return SystemError(0, kind, std::move(text));
}

}  // namespace qorx::platform
