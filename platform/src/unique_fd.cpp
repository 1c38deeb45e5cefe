#include "platform/unique_fd.hpp"

#include <unistd.h>

namespace qorx::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset(other.release());
    }
    return *this;
}

int UniqueFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        // The descriptor is gone after close() even when it reports EINTR, so no retry.
        ::close(fd_);
    }
    fd_ = fd;
}

}  // namespace qorx::platform
