// The configuration block as both the programs and the simulated library read it.
#include "core/ConfigBlock.h"

#include <gtest/gtest.h>

using namespace kalvex;

TEST(ConfigBlock, NamedFieldsLandOnTheirBytes) {
    ConfigBlock block;
    EXPECT_EQ(block.bytes(), ConfigBlock::Bytes{}) << "all zero until set: channel 0 alone";
    block.setAllRangeCodes(0x0B);
    block.byte16 = 0x16;
    block.byte17 = 0x17;
    block.byte19 = 0x19;
    block.channels = {0, 31};
    // The common code fills the whole expectation first, then bytes 16 to 20 are overwritten, so
    // bytes 0 to 15 are what checks setAllRangeCodes.
    ConfigBlock::Bytes expected;
    expected.fill(0x0B);
    expected[16] = 0x16;
    expected[17] = 0x17;
    expected[18] = 0xF0;
    expected[19] = 0x19;
    expected[20] = 0x10;
    EXPECT_EQ(block.bytes(), expected);
    EXPECT_EQ(block.rangeCodeFor(63), 0x0B);
}

// A round trip alone would also pass if both directions swapped the same nibbles, so the fixed
// values at the end pin the layout. For 17..31, or 0x11 and 0x1F, both high nibbles are 1, which
// gives 0x11.
TEST(ConfigBlock, EveryChannelRangeReadsBackAsWritten) {
    for (int first = 0; first < InputCount; ++first)
        for (int last = first; last < InputCount; ++last) {
            const ChannelRange range{first, last};
            ASSERT_EQ(decodeChannelRange(channelRangeLowByte(range), channelRangeHighByte(range)), range)
                << first << ".." << last;
        }
    EXPECT_EQ(channelRangeLowByte({0, 63}), 0xF0);
    EXPECT_EQ(channelRangeHighByte({0, 63}), 0x30);
    EXPECT_EQ(channelRangeHighByte({17, 31}), 0x11);
}
