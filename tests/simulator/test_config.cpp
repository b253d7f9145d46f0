#include "Config.h"
#include <gtest/gtest.h>
TEST(Config, Empty) { EXPECT_FALSE(kalvex_sim::parseConfig("").error); }
