/*
 * Turns failures into "PATH: REASON" texts and keeps a latch's first; empty first_ means none yet,
 * and the ": " marks even an empty reason as failed.
 */
#include "recorder/WriteFailure.h"

namespace voltview {

WriteError::WriteError(const std::string &path, std::string_view reason)
    : std::runtime_error(path + ": " + std::string(reason)) {}

void FailureLatch::keep(std::string_view reason) {
    if (first_.empty())
        first_ = path_ + ": " + std::string(reason);
}

void FailureLatch::fail(std::string_view reason) {
    WriteError error(path_, reason);
    if (first_.empty())
        first_ = error.what();
    throw error;
}

} // namespace voltview
