/*
 * Turns the HDF5 library's error stack into one line of text and passes failures on to the file's
 * latch. `failureReason` must run before another library call replaces the stack.
 */
#include "recorder/Hdf5Handles.h"

namespace voltview::hdf5 {

void silenceLibrary() {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

// The operating system's words where it gave some (the library quotes them as "error message = '...'"), else
// the library's innermost description.
std::string failureReason() {
    struct Found {
        std::string system;
        std::string innermost;
    } found;
    const auto visit = [](unsigned, const H5E_error2_t *error, void *data) -> herr_t {
        auto &found = *static_cast<Found *>(data);
        const std::string_view description = error->desc ? error->desc : "";
        // The upward walk starts at the innermost error, so the first description that is not
        // empty is kept.
        if (found.innermost.empty())
            found.innermost = description;
        constexpr std::string_view marker = "error message = '";
        if (const auto at = description.find(marker); found.system.empty() && at != std::string_view::npos) {
            const auto begin = at + marker.size();
            // Takes "No space left on device" out of "error message = 'No space left on device'";
            // without a closing quote, the rest of the description.
            found.system = description.substr(begin, description.find('\'', begin) - begin);
        }
        return 0;
    };
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, visit, &found);
    H5Eclear2(H5E_DEFAULT);
    if (!found.system.empty())
        return found.system;
    return found.innermost.empty() ? "the HDF5 library gave no reason" : found.innermost;
}

Type utf8Text() {
    Type type(H5Tcopy(H5T_C_S1));
    if (!type || H5Tset_size(type.get(), H5T_VARIABLE) < 0 || H5Tset_cset(type.get(), H5T_CSET_UTF8) < 0)
        return Type();
    return type;
}

void Failures::fail(std::string_view doing, std::string_view reason) {
    // Declared [[noreturn]], so this relies on the latch throwing.
    latch_.fail(std::string(doing) + ": " + std::string(reason));
}

} // namespace voltview::hdf5
