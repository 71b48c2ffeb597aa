/*
 * Checks a store of binary records keyed by port name: one call sets or removes a record, the
 * other reports its size or copies out its first bytes.
 */
#include "host/environment.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(EnvironmentStore, OneRecordPerKey) {
    ClearEnvironmentStore();
    char buf[8] = {};
    EXPECT_EQ(GetEnvironment("LPT1:", buf, sizeof buf), 0);
    EXPECT_EQ(SetEnvironment("LPT1:", "abcdef", 6), 6);
    EXPECT_EQ(SetEnvironment("FILE:", "xyz", 3), 3);
    EXPECT_EQ(SetEnvironment("lpt1:", "ABCDEFG", 7), 7);  // replaces, keys ignore case
    // A null buffer asks for the size: 7, from the replacing record.
    EXPECT_EQ(GetEnvironment("LPT1:", nullptr, 0), 7);
    EXPECT_EQ(GetEnvironment("LPT1:", buf, 4), 4);  // at most what was asked for
    EXPECT_EQ(std::memcmp(buf, "ABCD", 4), 0);
    EXPECT_EQ(buf[4], '\0');
    EXPECT_EQ(GetEnvironment("FILE:", buf, sizeof buf), 3);
    // Null data deletes the record and answers -1.
    EXPECT_EQ(SetEnvironment("FILE:", nullptr, 0), -1);
    EXPECT_EQ(GetEnvironment("FILE:", buf, sizeof buf), 0);
    EXPECT_EQ(GetEnvironment(nullptr, buf, sizeof buf), 0);
    EXPECT_EQ(SetEnvironment(nullptr, "a", 1), 0);
}
