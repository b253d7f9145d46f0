// What a stream asks the library to buffer at each rate: the blocks it always asked for at the default rate,
// and at least half a second, in blocks of whole scans the library accepts, at any other.
#include "device/DeviceSession.h"

#include <gtest/gtest.h>

using voltview::StreamBuffers;
using voltview::streamBuffers;

TEST(StreamBuffers, HoldHalfASecondInWholeScansWithinTheLibrarysLimits) {
    const struct {
        double hz;
        int channels;
        StreamBuffers buffers;
    } cases[] = {
        {1000, 64, {1024, 64}},        // the default rate: as always, whatever it holds
        {1000, 32, {1024, 64}},        // differential too
        {10, 64, {128, 64}},           // a scan a block: no block waits for more than one scan
        {999, 64, {1024, 64}},         // 8 scans a block, 512 in all
        {10000, 64, {10112, 64}},      // 79 scans a block: 0.5056 s
        {10000, 32, {5056, 64}},       // the same scans in half the bytes
        {100000, 64, {100096, 64}},    // 782 scans a block
        {312500, 64, {312576, 64}},    // the bus's rate: 2442 scans, 7.8 ms a block
        {5000000, 64, {1048576, 306}}, // blocks at the library's 1 MiB: more of them
        {5000000, 1, {78126, 64}},     // 2 bytes a scan: the blocks fit
        {0, 64, {1024, 64}},           // no rate to go by
        {-1, 64, {1024, 64}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.hz) + " scans/s x " + std::to_string(c.channels));
        const StreamBuffers b = streamBuffers(c.hz, c.channels);
        EXPECT_EQ(b, c.buffers) << b.size << " x " << b.count;
        EXPECT_EQ(b.size % 2, 0u);
        EXPECT_LE(b.size, 1u << 20);
        EXPECT_LE(b.count, 1024u);
        if (c.hz > 0 && c.hz != 1000) {
            EXPECT_GE(double(b.size) * b.count / (2.0 * c.channels), 0.5 * c.hz) << "half a second at least";
        }
    }
}
