// voltstream's sample callback on any sequence of blocks: any byte count (odd ones too), any flags, any
// samples, from any valid ring state. No window exists, so nothing is posted.
#include "Check.h"
#include "MainUnit.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace voltview;

namespace {

// No count converts to this, so it shows a slot the callback never wrote.
constexpr double Untouched = -1000.0;

constexpr std::uint32_t MaxCalls = 16;
constexpr std::uint32_t LargestBlock = (1u << 20) + 1; // past the library's largest buffer

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::int32_t ringSize = in.ConsumeBool() ? 32 : 64;
    const std::int32_t start = in.ConsumeIntegralInRange<std::int32_t>(0, ringSize - 1);
    RingSize.store(ringSize);
    RingPos.store(start);
    for (int group = 0; group < 16; ++group)
        ADCConfig[group] = in.ConsumeIntegralInRange<std::uint8_t>(0, 15);
    for (auto &slot : ScanRing)
        slot.store(Untouched);

    std::uint64_t samples = 0;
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
        samples += byteCount / 2;
    }

    FUZZ_CHECK(RingPos.load() == static_cast<std::int32_t>((start + samples) % ringSize));
    for (int slot = 0; slot < kChannelCount; ++slot) {
        const double v = ScanRing[slot].load();
        if (slot >= ringSize) {
            FUZZ_CHECK(v == Untouched);
            continue;
        }
        if (v == Untouched) {
            FUZZ_CHECK(samples < static_cast<std::uint64_t>(ringSize)); // a full turn writes every slot
            continue;
        }
        const RangeCode code = ADCConfig[slot / 4];
        FUZZ_CHECK(v >= countToVolts(0, code) && v <= countToVolts(0xFFFF, code));
    }
    return 0;
}
