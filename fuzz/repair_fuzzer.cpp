// The repair of a recording a crash cut off, on any bytes standing as a CSV file or a sigrok session: it
// ends with a report or a WriteError naming the file, and a file it has repaired needs no second repair.
// (An HDF5 file's repair is the HDF5 library's reading of it, which is not ours to fuzz.)
#include "fuzz/Check.h"
#include "recorder/Repair.h"
#include "recorder/WriteFailure.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace voltview;

namespace {

const std::string &folder() {
    static const std::string made = [] {
        std::string pattern = "/tmp/voltview-repair-fuzz.XXXXXX";
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        return pattern;
    }();
    return made;
}

} // namespace

// The first byte chooses the format; the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string path = folder() + ((data[0] & 1) ? "/cut.sr" : "/cut.csv");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data + 1), static_cast<std::streamsize>(size - 1));
        FUZZ_CHECK(out.good());
    }
    try {
        const RepairReport first = repairRecording(path);
        FUZZ_CHECK(!first.message.empty());
        const RepairReport again = repairRecording(path);
        FUZZ_CHECK(!again.changed);
    } catch (const WriteError &e) {
        FUZZ_CHECK(std::string(e.what()).find(path) != std::string::npos);
    }
    std::remove(path.c_str());
    return 0;
}
