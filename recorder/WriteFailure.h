// The one exception every writer failure is, and the latch that keeps a writer's first failure.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace voltview {

// A file could not be created or written; what() names the file and the reason.
class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // "PATH: REASON".
    WriteError(const std::string &path, std::string_view reason);
};

// A writer's first failure. Once it has one, the file takes no more: every later call throws it again.
class FailureLatch {
public:
    explicit FailureLatch(std::string path) : path_(std::move(path)) {}

    const std::string &path() const noexcept { return path_; }
    bool failed() const noexcept { return !first_.empty(); }
    void throwIfFailed() const {
        if (failed())
            throw WriteError(first_);
    }
    // Keeps the failure, unless an earlier one is kept.
    void keep(std::string_view reason);
    // Keeps the failure, unless an earlier one is kept, and throws it.
    [[noreturn]] void fail(std::string_view reason);

private:
    std::string path_;
    std::string first_;
};

} // namespace voltview
