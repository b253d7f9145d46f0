// voltstream's sample callback on any sequence of blocks: any byte count (odd ones too), any flags, any
// samples, any range code per group, from any ring position. A stand-in library starts the stream and
// delivers nothing itself; a model of the ring says what every slot must hold afterwards.
#include "acquisition/Stream.h"
#include "core/Ranges.h"
#include "fuzz/Check.h"

#include <QCoreApplication>

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace voltview;

namespace {

constexpr std::uint32_t MaxCalls = 16;
constexpr std::uint32_t LargestBlock = (1u << 20) + 1; // past the library's largest buffer

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

// The stream's event loop thread, once for the process.
QCoreApplication &application() {
    static int argc = 1;
    static char name[] = "stream_callback_fuzzer";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    application();
    FuzzedDataProvider in(data, size);
    DeviceSession session(OnlyDevice);
    const bool differential = in.ConsumeBool();
    const int ringSize = lastChannel(differential) + 1;
    session.config().channels = {FirstChannel, lastChannel(differential)};
    for (std::uint8_t &code : session.config().rangeCodes)
        code = in.ConsumeIntegralInRange<std::uint8_t>(0, 15);
    Stream stream(session);
    FUZZ_CHECK(!stream.start(std::nullopt));

    std::array<double, ChannelCount> expected{};
    int position = 0;
    const auto model = [&](const std::uint8_t *bytes, std::uint32_t byteCount) {
        for (std::uint32_t i = 0; i + 1 < byteCount; i += 2) {
            const auto count = static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8));
            expected[position] = countToVolts(count, session.config().rangeCodeFor(position));
            position = (position + 1) % ringSize;
        }
    };

    // The ring's starting position, reached by a first block of count-0 samples.
    const auto start = in.ConsumeIntegralInRange<std::uint16_t>(0, static_cast<std::uint16_t>(ringSize - 1));
    if (start > 0) {
        const std::vector<std::uint16_t> lead(start, 0);
        StreamCallback(lead.data(), start * 2u, 0);
        model(reinterpret_cast<const std::uint8_t *>(lead.data()), start * 2u);
    }

    for (std::uint32_t call = 0; call < MaxCalls && in.remaining_bytes() > 0; ++call) {
        const std::uint32_t flags = in.ConsumeIntegral<std::uint32_t>();
        // Mostly blocks up to four times voltstream's; now and then one up to the largest.
        const bool large = in.ConsumeIntegralInRange<std::uint8_t>(0, 15) == 0;
        const std::uint32_t byteCount =
            in.ConsumeIntegralInRange<std::uint32_t>(0, large ? LargestBlock : 4096);
        if (byteCount == 0) {
            StreamCallback(nullptr, 0, flags); // an end-of-stream call carries no samples to read
            continue;
        }
        // Exactly byteCount bytes, so that reading one past them is caught.
        std::unique_ptr<void, FreeDeleter> block(std::malloc(byteCount));
        FUZZ_CHECK(block != nullptr);
        const std::vector<std::uint8_t> pattern = in.ConsumeBytes<std::uint8_t>(byteCount);
        auto *bytes = static_cast<unsigned char *>(block.get());
        for (std::uint32_t i = 0; i < byteCount; ++i)
            bytes[i] = pattern.empty() ? static_cast<unsigned char>(i) : pattern[i % pattern.size()];
        StreamCallback(static_cast<const std::uint16_t *>(block.get()), byteCount, flags);
        model(bytes, byteCount);
    }

    FUZZ_CHECK(stream.ringPosition() == position);
    for (int slot = 0; slot < ChannelCount; ++slot)
        FUZZ_CHECK(stream.volts(slot) == expected[slot]); // slots past the ring are never written: 0
    stream.stop();
    return 0;
}
