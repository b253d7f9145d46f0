/* A plain C program against the shared library, as any client sees it.
 *   c_abi_check stream   the default device streams 1000 scans/s of 64 channels in channel order
 *   c_abi_check none     no device is presented (run with a broken KALVEX_SIM) */
#include "device/Kalvex.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

enum { Channels = 64, Capacity = 200000 };

static uint16_t samples[Capacity];
static size_t count;
static int endFlags;

static void onBlock(const uint16_t *buffer, uint32_t byteCount, uint32_t flags) {
    for (uint32_t i = 0; i < byteCount / 2 && count < Capacity; ++i)
        samples[count++] = buffer[i];
    if (flags & 2)
        ++endFlags;
}

static int near(uint16_t count, int expected) {
    return count >= expected - 64 && count <= expected + 64;
}

static int fail(const char *what) {
    printf("FAIL: %s\n", what);
    return 1;
}

static int none(void) {
    uint32_t product = 0;
    if (GetDevices() != 0)
        return fail("a broken configuration still presents a device");
    if (QueryDeviceInfo(OnlyDevice, &product, NULL, NULL, NULL, NULL) != 55)
        return fail("the start-up query should find no device (55)");
    printf("no device presented\n");
    return 0;
}

static int stream(void) {
    uint32_t product = 0;
    if (GetDevices() != 1)
        return fail("the default device is not alone in slot 0");
    if (QueryDeviceInfo(OnlyDevice, &product, NULL, NULL, NULL, NULL) != 0)
        return fail("the start-up query on OnlyDevice failed");
    if (!((product >= 0x8045 && product <= 0x8049) || (product >= 0x8145 && product <= 0x8149)))
        return fail("the default device is not of an accepted kind");
    if (ADC_QueryCal(OnlyDevice) != 0 || ADC_SetCal(OnlyDevice, ":AUTO:") != 0)
        return fail("the default device has no calibration");

    uint8_t config[21] = {0};
    config[17] = 5;
    config[18] = 0xF0;
    config[20] = 0x30; /* channels 0..63, 0 to 10 V */
    uint32_t size = 21;
    if (ADC_SetConfig(OnlyDevice, config, &size) != 0)
        return fail("ADC_SetConfig");
    double hz = 0.0;
    CTR_StartOutputFreq(OnlyDevice, 0, &hz);
    if (ADC_BulkContinuousCallbackStart(OnlyDevice, 1024, 64, 0, onBlock) != 0)
        return fail("ADC_BulkContinuousCallbackStart");
    struct timespec from, to;
    clock_gettime(CLOCK_MONOTONIC, &from);
    hz = 1000.0;
    CTR_StartOutputFreq(OnlyDevice, 0, &hz);
    const struct timespec second = {1, 0};
    nanosleep(&second, NULL);
    uint32_t io = 99;
    if (ADC_BulkContinuousEnd(OnlyDevice, &io) != 0 || io != 0)
        return fail("the stream did not end cleanly");
    clock_gettime(CLOCK_MONOTONIC, &to);

    /* Bounds wide enough for a loaded machine: this checks the pacing, not the machine. */
    const double seconds = (double)(to.tv_sec - from.tv_sec) + (double)(to.tv_nsec - from.tv_nsec) * 1e-9;
    const size_t scans = count / Channels;
    printf("%zu scans of %d channels in %.3f s\n", scans, Channels, seconds);
    if ((double)scans < 0.7 * 1000.0 * seconds - 64 || (double)scans > 1.1 * 1000.0 * seconds + 16 ||
        endFlags != 0)
        return fail("not about 1000 scans per second");
    /* Constant inputs mark their channels: 4 holds 7.5 V, 7 holds -7.5 V, 36 holds 2.5 V (0 to 10 V range),
     * give or take the converter's few counts of noise. */
    for (size_t i = 0; i < scans * Channels; ++i) {
        const size_t channel = i % Channels;
        if ((channel == 4 && !near(samples[i], 49152)) || (channel == 7 && samples[i] != 0) ||
            (channel == 36 && !near(samples[i], 16384)))
            return fail("a sample is out of channel order");
    }
    printf("channel order holds\n");
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "none") == 0)
        return none();
    if (argc == 2 && strcmp(argv[1], "stream") == 0)
        return stream();
    fprintf(stderr, "usage: c_abi_check stream|none\n");
    return 2;
}
