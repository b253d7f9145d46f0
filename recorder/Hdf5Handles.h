// The HDF5 library's identifiers, each closed with its owner, and its failures turned into WriteError: the
// file, what was being done and why.
#pragma once

#include "recorder/WriteFailure.h"

#include <hdf5.h>

#include <string>
#include <string_view>
#include <utility>

namespace voltview::hdf5 {

// Owns one HDF5 identifier and closes it with the function of its kind.
template <herr_t (*Close)(hid_t)> class Handle {
public:
    Handle() = default;
    explicit Handle(hid_t id) : id_(id) {}
    Handle(Handle &&other) noexcept : id_(std::exchange(other.id_, H5I_INVALID_HID)) {}
    Handle &operator=(Handle &&other) noexcept {
        if (this != &other) {
            close();
            id_ = std::exchange(other.id_, H5I_INVALID_HID);
        }
        return *this;
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() { close(); }

    hid_t get() const { return id_; }
    explicit operator bool() const { return id_ >= 0; }
    // False when the library reported a failure; the identifier is given up either way.
    bool close() { return id_ < 0 || Close(std::exchange(id_, H5I_INVALID_HID)) >= 0; }

private:
    hid_t id_ = H5I_INVALID_HID;
};

using File = Handle<H5Fclose>;
using Dataset = Handle<H5Dclose>;
using Space = Handle<H5Sclose>;
using Type = Handle<H5Tclose>;
using PropertyList = Handle<H5Pclose>;
using Attribute = Handle<H5Aclose>;
using Group = Handle<H5Gclose>;

// The library's errors go to WriteError messages, not to stderr. The setting is per thread.
void silenceLibrary();

// Why the last call failed, from this thread's error stack, which it clears.
std::string failureReason();

// Variable-length UTF-8 text; an invalid handle when the library fails.
Type utf8Text();

// One file's failures: the first is kept, and a failure of the library itself is told apart from the
// others (a failed reservation, a deleted file), after which the library's state cannot be trusted.
class Failures {
public:
    explicit Failures(std::string path) : latch_(std::move(path)) {}

    // Throws WriteError naming the file, what was being done and why, when `result` says the call failed.
    template <typename Result> Result check(Result result, std::string_view doing) {
        if (result < 0) {
            libraryFailed_ = true;
            fail(doing, failureReason());
        }
        return result;
    }
    [[noreturn]] void fail(std::string_view doing, std::string_view reason);

    FailureLatch &latch() { return latch_; }
    bool libraryFailed() const { return libraryFailed_; }

private:
    FailureLatch latch_;
    bool libraryFailed_ = false;
};

} // namespace voltview::hdf5
