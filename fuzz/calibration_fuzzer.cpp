// The calibration file reader on any text, straight and through a file: no crash, nothing out of bounds
// accepted, and the file read agrees with the text read.
#include "fuzz/Check.h"
#include "simulator/Calibration.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

using namespace kalvex_sim;

namespace {

// One file for the whole run, rewritten for each input.
const std::string &scratchPath() {
    static const std::string path = [] {
        const char *dir = std::getenv("TMPDIR");
        std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/calibration-fuzz-XXXXXX";
        const int fd = ::mkstemp(templ.data());
        FUZZ_CHECK(fd >= 0);
        ::close(fd);
        std::atexit([] { ::unlink(scratchPath().c_str()); });
        return templ;
    }();
    return path;
}

void writeFile(const std::string &path, std::string_view text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(std::fwrite(text.data(), 1, text.size(), f) == text.size());
    FUZZ_CHECK(std::fclose(f) == 0);
}

bool same(const CorrectionTable &a, const CorrectionTable &b) {
    for (std::size_t c = 0; c < a.size(); ++c)
        if (a[c].gain != b[c].gain || a[c].offset != b[c].offset)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::optional<CorrectionTable> table = parseCalibration(text);
    if (table) {
        for (const ChannelCorrection &c : *table) {
            FUZZ_CHECK(std::isfinite(c.gain) && c.gain >= 0.5 && c.gain <= 2.0);
            FUZZ_CHECK(std::isfinite(c.offset) && std::fabs(c.offset) <= 1.0);
        }
    }

    writeFile(scratchPath(), text);
    CorrectionTable loaded;
    loaded.fill({3.0, 3.0}); // no correction the reader accepts: shows whether it wrote anything
    const std::uint32_t status = loadCalibrationFile(scratchPath().c_str(), loaded);
    if (table) {
        FUZZ_CHECK(status == 0);
        FUZZ_CHECK(same(loaded, *table));
    } else {
        FUZZ_CHECK(status == 13);
        for (const ChannelCorrection &c : loaded)
            FUZZ_CHECK(c.gain == 3.0 && c.offset == 3.0);
    }
    return 0;
}
