#include "platform/CpuFeatures.h"

#if VEMORA_X86
#include <cpuid.h>
#endif

namespace vemora {

namespace {
constexpr unsigned kLeafFeatures = 1;
constexpr unsigned kEdxMmxBit = 1u << 23;
constexpr unsigned kEdxSse2Bit = 1u << 26;
}  // namespace

CpuFeatures QueryCpuFeatures() {
    CpuFeatures features;
#if VEMORA_X86
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid checks the highest supported leaf first and answers 0 without it.
    if (__get_cpuid(kLeafFeatures, &eax, &ebx, &ecx, &edx) != 0) {
        features.mmx = (edx & kEdxMmxBit) != 0;
        features.sse2 = (edx & kEdxSse2Bit) != 0;
    }
#endif
    return features;
}

}  // namespace vemora
