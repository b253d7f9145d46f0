// Writes one recording with the HDF5 writer and prints, as one line of JSON, what it handed the writer
// and, after a finish, the scans the writer says the file holds, for h5_read_check.py to compare with what
// h5py reads. Counts follow the test pattern (channel << 10) | (scan mod 1024), volts channel * 1.5 -
// scan / 7, polled times scan * 0.2 + (scan mod 3) / 1000.
//   h5_write_samples CASE PATH [SIZE_LIMIT]
// CASE: counts, counts-drops, volts; capped (the file's size limited to SIZE_LIMIT bytes until a write
// fails); abandoned (the process ends without finishing, as if killed, after a flush and more scans);
// repair (repairs the file at PATH and says what was done).
#include "recorder/Hdf5Writer.h"
#include "recorder/Repair.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace voltview;

namespace {

using Segments = std::vector<std::pair<std::uint64_t, std::uint64_t>>; // (first scan, scan count)

// Escapes only quotes and backslashes, the rest passes through byte for byte. The text must
// therefore hold no line breaks or other control characters, which JSON does not allow unescaped.
std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// Metadata shared by the cases that write; a case changes single fields before handing it on. The
// high end is the voltage of count 65535, one step below 10 V.
RecordingInfo baseInfo(SampleKind kind, int channels, double rateHz) {
    RecordingInfo info;
    info.program = "voltstream";
    info.version = "0.1.0";
    info.deviceIndex = -3;
    info.productId = 0xC0DE00A7u;
    info.deviceName = "Test device 64";
    info.rangeText = "±10 Volts";
    info.lowVolts = -10.0;
    info.voltsPerCount = 20.0 / 65536.0;
    info.highVolts = info.lowVolts + 65535.0 * info.voltsPerCount;
    info.channels = channels;
    info.calibration = "factory table 3";
    info.kind = kind;
    info.scanRateHz = rateHz;
    info.startUtc = "2026-12-15T09:13:29.123Z";
    return info;
}

// Passes scans to the writer and keeps its own tally of them: the unbroken segments, and the scans
// written, dropped and flushed. print() reports from that tally, so what the checker compares with
// the file does not come from the file. Scans have to be handed over in rising order, because
// note() subtracts unsigned indices.
class Recording {
public:
    Recording(const std::string &path, RecordingInfo info) : info_(std::move(info)) {
        // Uses the member, not the parameter, which has been moved from by now.
        writer_ = createHdf5Writer(path, info_);
    }

    // Hands over `count` scans from `first` in blocks of the sizes given in turn, flushing every
    // `flushEvery` scans.
    void counts(std::uint64_t first, std::uint64_t count, const std::vector<std::uint64_t> &blocks,
                std::uint64_t flushEvery) {
        std::vector<std::uint16_t> data;
        // The sizes repeat in turn and the last block is cut to fit. With 5000 scans and sizes 1,
        // 7, 250, 1500, 64, each round takes 1822; after two rounds and 1, 7, 250 the total is
        // 3902, and the next block takes 1098 instead of 1500. The list must not be empty.
        for (std::uint64_t done = 0, turn = 0; done < count; ++turn) {
            const std::uint64_t take = std::min(blocks[turn % blocks.size()], count - done);
            data.clear();
            for (std::uint64_t scan = first + done; scan < first + done + take; ++scan)
                for (int channel = 0; channel < info_.channels; ++channel)
                    data.push_back(static_cast<std::uint16_t>((channel << 10) | (scan % 1024)));
            writer_->writeCounts(first + done, data.data(), take);
            // Noted only once the writer has accepted the block, so when a write throws, the tally
            // stops at the last block that went through. The flush check comes after it because it
            // works on the updated total.
            note(first + done, take);
            done += take;
            maybeFlush(flushEvery);
        }
    }

    void volts(std::uint64_t first, std::uint64_t count, std::uint64_t flushEvery) {
        std::vector<double> row(static_cast<std::size_t>(info_.channels));
        for (std::uint64_t scan = first; scan < first + count; ++scan) {
            for (int channel = 0; channel < info_.channels; ++channel)
                row[static_cast<std::size_t>(channel)] = channel * 1.5 - static_cast<double>(scan) / 7.0;
            // The times are deliberately uneven by 0, 1 or 2 ms: scan 4 is at 0.801 s, not 0.8. A
            // reader that rebuilt them from the scan rate would differ.
            writer_->writeVolts(
                scan, static_cast<double>(scan) * 0.2 + static_cast<double>(scan % 3) / 1000.0, row.data());
            note(scan, 1);
            maybeFlush(flushEvery);
        }
    }

    void flush() {
        writer_->flush();
        // Set after the writer's flush has returned, so a flush that throws does not count as
        // done.
        flushed_ = written_;
    }

    // Finishes with a summary of what was handed over and prints the line.
    void finish(const std::string &ending, const std::string &error = {}) {
        const RecordingSummary summary{written_, dropped_, ending};
        try {
            writer_->finish(summary);
        } catch (const WriteError &) {
            // With an error from an earlier write given, finish() may fail too and the line is
            // still printed. Without one, the failure is unexpected and goes on to the caller.
            if (error.empty())
                throw;
        }
        print(&summary, error);
    }

    // A null summary marks a recording that was never finished; the line then has neither the
    // summary nor the count of scans in the file.
    void print(const RecordingSummary *summary, const std::string &error) const {
        std::string segments;
        // Builds the inside of a JSON array, such as [3,10],[20,5000]; with no segments it stays
        // empty and the array prints as [].
        for (const auto &[first, count] : segments_)
            segments +=
                (segments.empty() ? "[" : ",[") + std::to_string(first) + "," + std::to_string(count) + "]";
        const bool counts = info_.kind == SampleKind::Counts;
        // Seventeen significant digits are enough for a double to read back as exactly the same
        // value.
        std::printf("{\"kind\": %s, \"segments\": [%s], \"flushed\": %llu, \"error\": %s, \"info\": {"
                    "\"program\": %s, \"version\": %s, \"device_slot\": %d, \"product_id\": %u, "
                    "\"device_name\": %s, \"range\": %s, \"low_volts\": %.17g, \"high_volts\": %.17g, "
                    "\"volts_per_count\": %.17g, \"wiring\": %s, \"channels\": %d, \"calibration\": %s, "
                    "\"timing\": %s, \"scan_rate_hz\": %.17g, \"start_utc\": %s}",
                    quoted(counts ? "counts" : "volts").c_str(), segments.c_str(),
                    static_cast<unsigned long long>(flushed_), quoted(error).c_str(),
                    quoted(info_.program).c_str(), quoted(info_.version).c_str(), info_.deviceIndex,
                    info_.productId, quoted(info_.deviceName).c_str(), quoted(info_.rangeText).c_str(),
                    info_.lowVolts, info_.highVolts, info_.voltsPerCount,
                    quoted(info_.differential ? "differential" : "single-ended").c_str(), info_.channels,
                    quoted(info_.calibration.empty() ? "none" : info_.calibration).c_str(),
                    quoted(counts ? "paced by the device: scan i at i / scan_rate_hz"
                                  : "polled: each scan at the time it was taken")
                        .c_str(),
                    info_.scanRateHz, quoted(info_.startUtc).c_str());
        if (summary)
            std::printf(", \"summary\": {\"scans_written\": %llu, \"scans_dropped\": %llu, \"ending\": %s}"
                        ", \"in_file\": %llu",
                        static_cast<unsigned long long>(summary->scansWritten),
                        static_cast<unsigned long long>(summary->scansDropped),
                        quoted(summary->ending).c_str(),
                        static_cast<unsigned long long>(writer_->scansInFile()));
        std::printf("}\n");
        // Needed for the abandoned case, where _exit() follows and would discard what is still
        // buffered.
        std::fflush(stdout);
    }

    ScanWriter &writer() { return *writer_; }

private:
    void note(std::uint64_t first, std::uint64_t count) {
        // The scan that would follow without a gap. Before the first segment that is scan 0, so a
        // recording that begins at scan 3 counts 3 dropped scans.
        const std::uint64_t expected =
            segments_.empty() ? 0 : segments_.back().first + segments_.back().second;
        dropped_ += first - expected;
        // A block that joins the previous one extends its segment, so block sizes do not show in
        // the output; any other starts a new segment. The check for empty has to come first, since
        // back() needs an element.
        if (!segments_.empty() && first == expected)
            segments_.back().second += count;
        else
            segments_.emplace_back(first, count);
        written_ += count;
    }

    void maybeFlush(std::uint64_t flushEvery) {
        // Counts scans written since the last flush, without the dropped ones.
        if (written_ - flushed_ >= flushEvery)
            flush();
    }

    RecordingInfo info_;
    std::unique_ptr<ScanWriter> writer_;
    Segments segments_;
    std::uint64_t written_ = 0;
    std::uint64_t flushed_ = 0;
    std::uint64_t dropped_ = 0;
};

int usage() {
    std::fprintf(
        stderr,
        "usage: h5_write_samples counts|counts-drops|volts|capped|abandoned|repair PATH [SIZE_LIMIT]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3)
        return usage();
    const std::string which = argv[1];
    const std::string path = argv[2];

    if (which == "counts") {
        // Blocks of awkward sizes straddle the chunks' boundaries.
        Recording recording(path, baseInfo(SampleKind::Counts, 64, 10000.0));
        recording.counts(0, 5000, {1, 7, 250, 1500, 64}, 1000);
        recording.finish("stop");
    } else if (which == "counts-drops") {
        RecordingInfo info = baseInfo(SampleKind::Counts, 5, 3000.5);
        info.differential = true;
        info.calibration.clear();
        Recording recording(path, info);
        // Drops 3 scans before the first segment, then 7, 1 and 978 between them: 989 in all. The
        // third segment is a single scan with gaps on both sides.
        const Segments segments{{3, 10}, {20, 5000}, {5021, 1}, {6000, 30000}};
        for (const auto &[first, count] : segments)
            recording.counts(first, count, {997}, 8000);
        recording.finish("the device ended the stream, I/O status 23");
    } else if (which == "volts") {
        Recording recording(path, baseInfo(SampleKind::Volts, 64, 4.0));
        // Leaves out scans 10 and 11 and scans 300 to 399. Of the 308 scans written, the last
        // flush covers 300, so the final 8 are left for finish().
        recording.volts(0, 10, 50);
        recording.volts(12, 288, 50);
        recording.volts(400, 10, 50);
        recording.finish("signal SIGINT");
    } else if (which == "capped" && argc == 4) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{std::strtoull(argv[3], nullptr, 10), RLIM_INFINITY};
        // In force before the writer is created, and creation is outside the try block below, so
        // SIZE_LIMIT has to leave room for what creation writes.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        Recording recording(path, baseInfo(SampleKind::Counts, 64, 10000.0));
        try {
            // The counts alone would come to 12.8 GB, so a sensible limit is reached long before
            // the end.
            recording.counts(0, 100'000'000, {100}, 10000);
            std::fprintf(stderr, "the size limit was never reached\n");
            return 1;
        } catch (const WriteError &error) {
            // Once failed, the writer takes nothing more.
            std::uint16_t scan[64] = {};
            try {
                // This index lies after every scan handed over, so a refusal cannot be about the
                // order of scans. The writer has to repeat its first error word for word; exit
                // status 4 means it took the scan, 5 that it gave another message.
                recording.writer().writeCounts(100'000'000, scan, 1);
                return 4;
            } catch (const WriteError &again) {
                if (std::string(again.what()) != error.what())
                    return 5;
            }
            recording.finish(std::string("write error: ") + error.what(), error.what());
        }
    } else if (which == "abandoned") {
        Recording recording(path, baseInfo(SampleKind::Counts, 64, 10000.0));
        recording.counts(0, 3000, {100}, 3000);
        // The first 3000 scans end in a flush; these 2500 stay below the flush interval and remain
        // unflushed.
        recording.counts(3000, 2500, {100}, 1'000'000);
        recording.print(nullptr, {});
        // Ends the process without running destructors, so the writer gets no chance to close the
        // file in order.
        _exit(0);
    } else if (which == "repair") {
        std::printf("%s\n", repairHdf5(path).message.c_str());
    } else {
        return usage();
    }
    return 0;
}
