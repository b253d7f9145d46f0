// The one scan of the eight slots that the window's dialog and the command line both use, and the choice of
// the only device, against the recording stand-in for the device library.
#include "device/DeviceChoice.h"
#include "tests/fakes/FakeKalvex.h"

#include <gtest/gtest.h>

using namespace voltview;
using fake_kalvex::calls;
using fake_kalvex::DeviceAnswer;
using fake_kalvex::script;

namespace {

// The answer keeps the defaults of writing its outputs and reporting the name's own length, so a
// test changes those fields afterwards where it needs to.
DeviceAnswer answer(std::uint32_t productId, std::string name, std::uint32_t status = 0) {
    DeviceAnswer a;
    a.productId = productId;
    a.name = std::move(name);
    a.status = status;
    return a;
}

} // namespace

TEST(DeviceChoice, AScanReadsEachPresentSlotAndIgnoresMaskBitsAboveTheSlots) {
    fake_kalvex::reset();
    // The mask is 0xFFA5: bits 0, 2, 5 and 7 are slots, and bits 8 to 15 name no slot and must
    // bring no query.
    script().mask = 0xFF00u | (1u << 0) | (1u << 2) | (1u << 5) | (1u << 7);
    script().perSlot[0] = answer(0x8045, "bench 1");
    script().perSlot[2] = answer(0x8044, "too old");
    script().perSlot[5] = answer(0x8149, "rack", 31); // a status the scan keeps but does not act on
    // This answer still carries the default product 0x8045, which is an accepted one. Reading 0
    // and not usable for slot 7 therefore shows that the scan starts from its own zeros when the
    // call sets nothing.
    DeviceAnswer silent;
    silent.writes = false;
    script().perSlot[7] = silent;
    const SlotScan scan = scanSlots();
    ASSERT_EQ(calls().size(), 5u) << "the mask, then one query per present slot";
    const struct {
        bool present, usable;
        std::uint32_t status, productId;
        const char *name;
    } expected[] = {
        {true, true, 0, 0x8045, "bench 1"}, {false, false, 0, 0, ""}, {true, false, 0, 0x8044, "too old"},
        {false, false, 0, 0, ""},           {false, false, 0, 0, ""}, {true, true, 31, 0x8149, "rack"},
        {false, false, 0, 0, ""},           {true, false, 0, 0, ""}, // wrote nothing: defined values
    };
    for (int i = 0; i < kalvex::SlotCount; ++i) {
        SCOPED_TRACE(i);
        const SlotInfo &slot = scan[static_cast<std::size_t>(i)];
        EXPECT_EQ(slot.present, expected[i].present);
        EXPECT_EQ(slot.usable, expected[i].usable);
        EXPECT_EQ(slot.status, expected[i].status);
        EXPECT_EQ(slot.productId, expected[i].productId);
        EXPECT_EQ(slot.name, expected[i].name);
    }
}

TEST(DeviceChoice, ANameEndsAtItsSizeOrANulAndNeverPastTheBuffer) {
    // The fake copies all five characters of "AI-64" but reports 3, so the reported size alone
    // must cut the name. The explicit length 5 keeps the NUL inside the second string. The 300
    // characters reported as 4096 must still read as 256.
    const struct {
        std::string name;
        std::optional<std::uint32_t> reportedSize;
        std::string read;
    } cases[] = {
        {"AI-64", 3, "AI-"},
        {std::string("AB\0CD", 5), std::nullopt, "AB"},
        {std::string(300, 'x'), 4096, std::string(256, 'x')},
        {"", std::nullopt, ""},
    };
    for (const auto &c : cases) {
        fake_kalvex::reset();
        script().perSlot[0] = answer(0x8045, c.name);
        script().perSlot[0].reportedSize = c.reportedSize;
        EXPECT_EQ(scanSlots()[0].name, c.read);
    }
}

TEST(DeviceChoice, TheOnlyDeviceIsUsedWhenTheLibraryNamesAnAcceptedOne) {
    // The refused products sit one below 0x8045 and one above 0x8149. Status 55 refuses even
    // 0x8045, although the scan above keeps a slot with status 31 usable.
    const struct {
        std::uint32_t status, productId;
        bool chosen;
    } cases[] = {
        {0, 0x8045, true}, {0, 0x8149, true}, {0, 0x8044, false}, {0, 0x814A, false}, {55, 0x8045, false}};
    for (const auto &c : cases) {
        fake_kalvex::reset();
        // The product is written whatever the status, so in the last case only the status can
        // cause the refusal.
        script().only = answer(c.productId, "", c.status);
        EXPECT_EQ(onlyAcceptedDevice(), c.chosen ? std::optional<std::int32_t>(OnlyDevice) : std::nullopt)
            << std::hex << c.productId << " status " << c.status;
    }
}
