#pragma once

#include <string>

namespace qorx::platform {

enum class ErrorKind {
    NotFound,
    PermissionDenied,
    InvalidData,
    Other,
};

// One failed system operation: the errno it carries (0 for errors that this layer raises itself)
// and its display text, "No such file or directory (os error 2)" or a short fixed text.
class SystemError {
  public:
    // The error that errno `code` stands for.
    static SystemError from_errno(int code);
    // The error of the current errno.
    static SystemError last();
    // The error that errno `code` stands for, told in a text of this layer's own: one that names
    // what failed and why, where the system's message alone would leave the user guessing.
    static SystemError with_text(int code, std::string text);
    // An error raised by this layer itself, with a fixed text and no errno.
    static SystemError custom(ErrorKind kind, std::string text);

    int code() const { return code_; }
    ErrorKind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    bool is_not_found() const { return kind_ == ErrorKind::NotFound; }

    friend bool operator==(const SystemError&, const SystemError&) = default;

  private:
    SystemError(int code, ErrorKind kind, std::string text)
        : code_(code), kind_(kind), text_(std::move(text)) {}

    int code_;
    ErrorKind kind_;
    std::string text_;
};

// The system's own message for errno `code`, without the " (os error N)" suffix.
std::string errno_message(int code);

}  // namespace qorx::platform
