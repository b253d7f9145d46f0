// Writes a recording of a test pattern for the round-trip scripts, which read it back with readers this
// project did not write (h5: for the comparison of the formats' metadata). Counts: (channel << 10) | (scan %
// 1024), so that a sample out of place shows; volts: voltsAt() below, which the scripts compute the same way.
// Reports on stdout, one line each: "flushed N" after a flush that took scans up to N, "error: MESSAGE",
// "finish error: MESSAGE", and last "in file N", the scans the writer says the file holds.
#include "recorder/CsvWriter.h"
#include "recorder/Hdf5Writer.h"
#include "recorder/SigrokWriter.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace voltview;

namespace {

// Filled once by parse() and constant afterwards. The defaults give 1000 scans of 64 channels of
// counts, with no gaps, no flushes and no size limit.
struct Options {
    std::string format;
    SampleKind kind = SampleKind::Counts;
    std::string path;
    int channels = 64;
    std::uint64_t scans = 1000;
    double rate = 10000.0;
    bool unipolar = false;
    int device = -3;
    bool calibration = true;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps; // first scan, count
    // Upper bound on the scans in one writeCounts() call; a gap or the end of the run cuts a block
    // short.
    std::size_t block = 97;
    // Zero turns the periodic flush off, so no "flushed" line is printed.
    std::uint64_t flushEvery = 0;
    std::size_t chunk = SigrokChunkSamples;
    rlim_t fileSizeLimit = RLIM_INFINITY;
    bool unlimitBeforeFinish = false;
};

[[noreturn]] void usage() {
    std::fprintf(
        stderr,
        "usage: csv_sr_writer_tool csv|sr|h5 counts|volts PATH [--channels N] [--scans N] [--rate HZ]\n"
        "       [--unipolar] [--device SLOT] [--no-calibration] [--gap FIRST:COUNT]... [--block SCANS]\n"
        "       [--flush-every SCANS] [--chunk SAMPLES] [--file-size-limit BYTES]\n"
        "       [--unlimit-before-finish]\n");
    std::exit(2);
}

Options parse(int argc, char **argv) {
    if (argc < 4)
        usage();
    Options o;
    o.format = argv[1];
    o.kind = std::string(argv[2]) == "volts" ? SampleKind::Volts : SampleKind::Counts;
    o.path = argv[3];
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        // Advances i past the value, so it may be called only once per option, and the loop's own
        // step then lands on the next option. With no argument left it ends in usage(); the empty
        // string after the comma only gives both branches the same type.
        const auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : (usage(), std::string()); };
        if (option == "--channels")
            o.channels = std::stoi(value());
        else if (option == "--scans")
            o.scans = std::stoull(value());
        else if (option == "--rate")
            o.rate = std::stod(value());
        else if (option == "--unipolar")
            o.unipolar = true;
        else if (option == "--device")
            o.device = std::stoi(value());
        else if (option == "--no-calibration")
            o.calibration = false;
        else if (option == "--gap") {
            // "10:5" has its colon at index 2, so it splits into "10" and "5" and drops scans 10
            // to 14.
            const std::string gap = value();
            const auto colon = gap.find(':');
            o.gaps.emplace_back(std::stoull(gap.substr(0, colon)), std::stoull(gap.substr(colon + 1)));
        } else if (option == "--block")
            o.block = std::stoul(value());
        else if (option == "--flush-every")
            o.flushEvery = std::stoull(value());
        else if (option == "--chunk")
            o.chunk = std::stoul(value());
        else if (option == "--file-size-limit")
            o.fileSizeLimit = std::stoull(value());
        else if (option == "--unlimit-before-finish")
            o.unlimitBeforeFinish = true;
        else
            usage();
    }
    return o;
}

// Channel 2 at scan 5 gives (2048 | 5) = 2053, so 2053 * 0.001 - 0.5 = 1.553 V. The scripts
// compute the same values, so a change here has to be made there too.
double voltsAt(int channel, std::uint64_t scan) {
    static const double special[] = {std::nan(""), HUGE_VAL, -HUGE_VAL,
                                     -0.0,         5e-324,   0.1,
                                     1.0 / 3,      -1e300,   std::numeric_limits<double>::max(),
                                     2.5e-8};
    // Every seventh scan, from scan 3 on, carries values that are hard to write and read back:
    // not-a-number, infinities, negative zero, the extremes of a double. Adding scan / 7 moves
    // them along by one channel each time: channel 0 gets the first entry at scan 3 and the second
    // at scan 10, so each channel meets all ten over ten such scans.
    if (scan % 7 == 3)
        return special[(static_cast<std::uint64_t>(channel) + scan / 7) % std::size(special)];
    return static_cast<double>((channel << 10) | static_cast<int>(scan % 1024)) * 0.001 - 0.5;
}

// Each gap is half open, from its first scan up to but not including first + count, so a count of
// 0 drops nothing. Gaps may overlap or come in any order.
bool dropped(const Options &o, std::uint64_t scan) {
    return std::any_of(o.gaps.begin(), o.gaps.end(),
                       [&](const auto &gap) { return scan >= gap.first && scan < gap.first + gap.second; });
}

// Changes only the soft limit and keeps the hard one as read. That is what lets an ordinary
// process raise the limit again before finish(); asking for more than the hard limit fails and
// ends the program with status 2.
void setFileSizeLimit(rlim_t bytes) {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        std::perror("setrlimit");
        std::exit(2);
    }
}

} // namespace

int main(int argc, char **argv) {
    const Options o = parse(argc, argv);
    RecordingInfo info;
    info.program = "voltstream";
    info.version = "0.1.0";
    info.deviceIndex = o.device;
    info.productId = 0x8045;
    // The comma and the quotes here, and the line break in the calibration text below, have to
    // survive each format's own quoting.
    info.deviceName = "KX-3164, unit \"2\"";
    info.rangeText = o.unipolar ? "0 to 10 Volts" : "±10 Volts";
    info.lowVolts = o.unipolar ? 0.0 : -10.0;
    info.voltsPerCount = o.unipolar ? 10.0 / 65535 : 20.0 / 65536;
    // The voltage of the highest count, 65535: about 10 V for the unipolar range, but one step
    // short of it, about 9.9997 V, for the bipolar one, whose step is a 65536th of the span.
    info.highVolts = 65535 * info.voltsPerCount + info.lowVolts;
    info.differential = o.unipolar;
    info.channels = o.channels;
    info.calibration = o.calibration ? "factory table\nof 2026" : "";
    info.kind = o.kind;
    info.scanRateHz = o.rate;
    info.startUtc = "2026-12-15T09:13:29.123Z";

    // The limit is for the files, not for this program: exceeding it gives EFBIG instead of a signal.
    std::signal(SIGXFSZ, SIG_IGN);
    RecordingSummary summary;
    // Declared outside the try block so that a writer that failed in the middle can still be
    // finished and asked what the file holds.
    std::unique_ptr<ScanWriter> writer;
    try {
        if (o.format == "sr")
            writer = createChunkedSigrokWriter(o.path, info, o.chunk);
        else if (o.format == "h5")
            writer = createHdf5Writer(o.path, info);
        else
            writer = createCsvWriter(o.path, info);
        // Set only after the writer exists, so whatever creation writes is not subject to the
        // limit.
        setFileSizeLimit(o.fileSizeLimit);
        std::vector<std::uint16_t> counts;
        std::vector<double> volts(static_cast<std::size_t>(o.channels));
        std::uint64_t nextFlush = o.flushEvery;
        for (std::uint64_t scan = 0; scan < o.scans;) {
            if (dropped(o, scan)) {
                ++summary.scansDropped;
                ++scan;
                continue;
            }
            // Extends the block to the next gap, the block size or the end. With blocks of 97 and
            // a gap 100:5 the blocks are scans 0 to 96, 97 to 99, then 105 to 201.
            std::uint64_t end = scan;
            while (end < o.scans && end - scan < o.block && !dropped(o, end))
                ++end;
            if (o.kind == SampleKind::Counts) {
                counts.clear();
                // Scan by scan, all channels of one scan side by side. The pattern fills 16 bits
                // with 64 channels: the last reaches 63 * 1024 + 1023 = 65535, and a 65th would
                // repeat the first.
                for (std::uint64_t s = scan; s < end; ++s)
                    for (int channel = 0; channel < o.channels; ++channel)
                        counts.push_back(static_cast<std::uint16_t>((channel << 10) | (s % 1024)));
                writer->writeCounts(scan, counts.data(), end - scan);
            } else {
                for (std::uint64_t s = scan; s < end; ++s) {
                    for (int channel = 0; channel < o.channels; ++channel)
                        volts[static_cast<std::size_t>(channel)] = voltsAt(channel, s);
                    // Volts go one scan at a time because each carries its own time; scan 100 is
                    // given 1.73 s.
                    writer->writeVolts(s, static_cast<double>(s) * 0.0123 + 0.5, volts.data());
                }
            }
            // Counted after the write has returned, so a block whose write threw is left out of
            // the summary.
            summary.scansWritten += end - scan;
            scan = end;
            // Checked between blocks only, so N is the end of a block. Flushing every 100 scans
            // with blocks of 97 and no gaps happens after 194 scans and then after 388, since the
            // next one is due at 194 + 100 = 294.
            if (o.flushEvery > 0 && scan >= nextFlush) {
                writer->flush();
                std::printf("flushed %llu\n", static_cast<unsigned long long>(scan));
                // Pushes the line out at once, so that a reader on a pipe has it even if this
                // process is killed later.
                std::fflush(stdout);
                nextFlush = scan + o.flushEvery;
            }
        }
        summary.ending = "stop";
        summary.endScan = o.scans; // every scan was offered, the dropped ones too
    } catch (const WriteError &error) {
        std::printf("error: %s\n", error.what());
        summary.ending = std::string("write error: ") + error.what();
    }
    // Null only if creation threw; its message is already printed, and there is nothing to finish.
    if (!writer)
        return 1;
    if (o.unlimitBeforeFinish)
        setFileSizeLimit(RLIM_INFINITY);
    // Runs after a write error as well. A failure here still leads to the "in file" line and exit
    // status 0, so a caller has to read the outcome from the output lines.
    try {
        writer->finish(summary);
    } catch (const WriteError &error) {
        std::printf("finish error: %s\n", error.what());
    }
    std::printf("in file %llu\n", static_cast<unsigned long long>(writer->scansInFile()));
    return 0;
}
