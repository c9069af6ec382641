#pragma once

#include <gtest/gtest.h>

#include <sstream>

#include "support/TestFiles.h"

namespace tolvane::testing {

// Compares two byte strings and, when they differ, says where: a vector dump of a whole patch helps nobody.
inline ::testing::AssertionResult sameBytes(const Bytes& actual, const Bytes& expected) {
    const std::size_t common = std::min(actual.size(), expected.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (actual[i] != expected[i]) {
            std::ostringstream out;
            out << "first difference at offset " << i << ": got " << int(actual[i]) << ", expected "
                << int(expected[i]);
            return ::testing::AssertionFailure() << out.str();
        }
    }
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure()
               << "lengths differ: got " << actual.size() << " bytes, expected " << expected.size();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace tolvane::testing
