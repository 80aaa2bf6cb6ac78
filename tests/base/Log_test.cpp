/*
 * Checks that logging without having created an instance simply returns, for a valid message, an
 * unknown level and a null format.
 */
#include <gtest/gtest.h>

#include "base/Log.h"

namespace vemora {
namespace {

TEST(Log, WithoutInstanceIsDropped) {
    Log(LogInfo, L"nobody hears %ls", L"this");
    Log(7, L"dropped");
    Log(LogError, nullptr);
}

}  // namespace
}  // namespace vemora
