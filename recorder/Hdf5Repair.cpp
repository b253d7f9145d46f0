#include "recorder/Repair.h"

#include "recorder/FileDescriptor.h"
#include "recorder/Hdf5Handles.h"
#include "recorder/WriteFailure.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace voltview {

namespace {

using namespace hdf5;

// Opens `path` as its reader would, or, with `clearMark`, for writing with the mark of a writer at work
// cleared, as a killed writer leaves it; an invalid handle when the library refuses.
File openFile(const std::string &path, bool clearMark) {
    if (!clearMark)
        return File(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    const PropertyList access(H5Pcreate(H5P_FILE_ACCESS));
    hbool_t clear = true;
    // The library's own tool clears the mark through this property of the file access list.
    if (!access || H5Pset(access.get(), "clear_status_flags", &clear) < 0)
        return File();
    return File(H5Fopen(path.c_str(), H5F_ACC_RDWR, access.get()));
}

// The writer holds a lock on the file's first byte while it records.
bool beingWritten(const std::string &path) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    return file.get() >= 0 && ::fcntl(file.get(), F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// The names of the object's attributes; none when the library cannot list them.
std::optional<std::vector<std::string>> attributeNames(hid_t object) {
    std::vector<std::string> names;
    const auto collect = [](hid_t, const char *name, const H5A_info_t *, void *data) -> herr_t {
        static_cast<std::vector<std::string> *>(data)->emplace_back(name);
        return 0;
    };
    hsize_t at = 0;
    if (H5Aiterate2(object, H5_INDEX_NAME, H5_ITER_NATIVE, &at, collect, &names) < 0)
        return std::nullopt;
    return names;
}

// Opened for writing with the mark cleared, and the file's end taken from its size before anything is read:
// the library orders its writes for readers of the mode, which find the end of the data by the file's size,
// and the end the file records can lag behind the last chunks written, the root's header with them.
File openMarkCleared(const std::string &path) {
    File file = openFile(path, true);
    if (!file || H5Fincrement_filesize(file.get(), 0) < 0)
        throw WriteError(path, "cannot be repaired: " + failureReason());
    return file;
}

// Whether the attribute's value can be read: a kill while the closing metadata was written can leave one
// that points at text the file never received.
bool readable(hid_t object, const std::string &name) {
    const Attribute attribute(H5Aopen(object, name.c_str(), H5P_DEFAULT));
    const Type stored(attribute ? H5Aget_type(attribute.get()) : H5I_INVALID_HID);
    const Space space(attribute ? H5Aget_space(attribute.get()) : H5I_INVALID_HID);
    if (!stored || !space)
        return false;
    const hssize_t points = H5Sget_simple_extent_npoints(space.get());
    if (points < 0)
        return false;
    const Type memory(H5Tget_native_type(stored.get(), H5T_DIR_ASCEND));
    if (!memory)
        return false;
    std::vector<unsigned char> values(static_cast<std::size_t>(points) * H5Tget_size(memory.get()));
    if (H5Aread(attribute.get(), memory.get(), values.data()) < 0)
        return false;
    if (H5Tdetect_class(memory.get(), H5T_VLEN) > 0 || H5Tis_variable_str(memory.get()) > 0)
        H5Dvlen_reclaim(memory.get(), space.get(), H5P_DEFAULT, values.data());
    return true;
}

} // namespace

// A writer killed in the middle (or whose library failed) leaves its mark of a writer at work in the file,
// which readers refuse but for those of the single-writer/multiple-reader mode; killed while it wrote the
// closing metadata, it can also leave an attribute of the ending whose text never reached the file. The mark
// is cleared, such an attribute removed; the scans are as the last flush left them, which the mode keeps
// whole.
RepairReport repairHdf5(const std::string &path) {
    silenceLibrary();
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        throw WriteError(path, std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        throw WriteError(path, "not a regular file");
    if (beingWritten(path))
        throw WriteError(path, "is being recorded to: repair it once the recording has ended");
    if (H5Fis_hdf5(path.c_str()) <= 0)
        throw WriteError(path, "not an HDF5 file");

    // Opened as a reader would first: a file that opens and reads whole is left as it is.
    File file = openFile(path, false);
    const bool marked = !file;
    if (marked) {
        H5Eclear2(H5E_DEFAULT);
        file = openMarkCleared(path);
    }
    const std::optional<std::vector<std::string>> names = attributeNames(file.get());
    if (!names)
        throw WriteError(path, "cannot be repaired: its attributes cannot be listed: " + failureReason());
    std::vector<std::string> removed;
    for (const std::string &name : *names)
        if (!readable(file.get(), name))
            removed.push_back(name);
    if (!marked && removed.empty())
        return {false, "nothing to repair: the file opens as it stands"};
    if (!marked) {
        file.close();
        file = openMarkCleared(path);
    }
    for (const std::string &name : removed)
        if (H5Adelete(file.get(), name.c_str()) < 0)
            throw WriteError(path, "cannot remove the unreadable attribute " + name + ": " + failureReason());
    if (!file.close())
        throw WriteError(path, "cannot be repaired: " + failureReason());
    H5Eclear2(H5E_DEFAULT);
    std::string message;
    if (marked)
        message = "the mark of a writer at work, which a writer that never finished leaves, was cleared";
    for (const std::string &name : removed)
        message += std::string(message.empty() ? "" : "; ") + "the attribute " + name +
                   ", whose value a kill cut off, was removed";
    return {true, message};
}

} // namespace voltview
