// What the device is, as both its users and the simulated library need it: slots, inputs, the layout of
// the 21-byte configuration block and the meaning of a range code. C++ standard library only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kalvex {

inline constexpr int SlotCount = 8;
inline constexpr int InputCount = 64;               // single-ended channels
inline constexpr int DifferentialChannelCount = 32; // channel c is input c minus input c + 32

// ---- Operations ----

// The operations that return a status, in the order the library's interface declares them (GetDevices, the
// first, returns a mask instead).
enum class Operation {
    QueryDeviceInfo,
    ADC_QueryCal,
    ADC_SetCal,
    ADC_SetConfig,
    ADC_GetScanV,
    CTR_StartOutputFreq,
    ADC_BulkContinuousCallbackStart,
    ADC_BulkContinuousEnd,
};
inline constexpr std::size_t OperationCount = 8;

// Each operation's name as the library exports it.
inline constexpr std::array<const char *, OperationCount> OperationNames{
    "QueryDeviceInfo",
    "ADC_QueryCal",
    "ADC_SetCal",
    "ADC_SetConfig",
    "ADC_GetScanV",
    "CTR_StartOutputFreq",
    "ADC_BulkContinuousCallbackStart",
    "ADC_BulkContinuousEnd",
};

constexpr const char *operationName(Operation operation) noexcept {
    return OperationNames[static_cast<std::size_t>(operation)];
}

// ---- Configuration block ----

inline constexpr std::size_t ConfigBlockSize = 21;
// Bytes 0..15: one range code for each group of four channels.
inline constexpr std::size_t RangeCodeCount = 16;
inline constexpr int ChannelsPerRangeCode = 4;
// The first and last channel scanned, split into nibbles: low nibbles in byte 18, high nibbles in byte 20,
// the last channel's in the upper half of each.
inline constexpr std::size_t ChannelRangeLowByte = 18;
inline constexpr std::size_t ChannelRangeHighByte = 20;

constexpr int rangeCodeIndex(int channel) noexcept {
    return channel / ChannelsPerRangeCode;
}

struct ChannelRange {
    int first = 0;
    int last = 0;
    friend constexpr bool operator==(const ChannelRange &, const ChannelRange &) = default;
};

// Channels 0..255 fit the two bytes; the device itself offers 0..63.
constexpr std::uint8_t channelRangeLowByte(ChannelRange r) noexcept {
    return static_cast<std::uint8_t>((r.last % 16) * 16 + r.first % 16);
}
constexpr std::uint8_t channelRangeHighByte(ChannelRange r) noexcept {
    return static_cast<std::uint8_t>((r.last / 16) * 16 + r.first / 16);
}
constexpr ChannelRange decodeChannelRange(std::uint8_t low, std::uint8_t high) noexcept {
    return {(low & 0x0F) | ((high & 0x0F) << 4), (low >> 4) | ((high >> 4) << 4)};
}

// ---- Range codes ----

inline constexpr std::uint8_t BipolarBit = 0x01;      // set: base span -1..+1 V, clear: 0..1 V
inline constexpr std::uint8_t NoTimesTwoBit = 0x02;   // clear: span x2
inline constexpr std::uint8_t NoTimesFiveBit = 0x04;  // clear: span x5
inline constexpr std::uint8_t DifferentialBit = 0x08; // wiring only: no effect on span or conversion
inline constexpr std::uint8_t RangeCodeBits = 0x0F;   // bits 4..7 are always 0

// 1, 2, 5 or 10.
constexpr int rangeGain(std::uint8_t code) noexcept {
    return ((code & NoTimesTwoBit) ? 1 : 2) * ((code & NoTimesFiveBit) ? 1 : 5);
}

// ---- Counter output ----

// Counter 0 paces a stream: it divides a 10 MHz clock by a whole number from 2 to 2^32 - 1, and runs at the
// frequency of the divisor nearest to the one asked for.
inline constexpr double CounterClockHz = 10e6;
inline constexpr double MinCounterDivisor = 2.0;
inline constexpr double MaxCounterDivisor = 4294967295.0;
inline constexpr double HighestPacingHz = CounterClockHz / MinCounterDivisor;
inline constexpr double LowestPacingHz = CounterClockHz / MaxCounterDivisor;

// ---- The simulated library ----

// The ELF note the simulated device library carries, so that a program can tell its user that what it shows
// is not a real device's: name "Voltview", this type, description "simulated".
inline constexpr char SimulatedNoteName[] = "Voltview";
inline constexpr std::uint32_t SimulatedNoteType = 1;
inline constexpr char SimulatedNoteDescription[] = "simulated";

// ---- Statuses ----

// The status a device library of this kind returns for a device that is busy; the programs give it too when
// a second stream would start while one runs.
inline constexpr std::uint32_t BusyStatus = 170;

// ---- Stream ----

// Bit 1 of a stream callback's flags: the stream has ended.
inline constexpr std::uint32_t StreamEndedFlag = 2;

} // namespace kalvex
