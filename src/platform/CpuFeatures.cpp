#include "platform/CpuFeatures.h"

#if VEMORA_X86
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace vemora {

namespace {
constexpr unsigned kLeafFeatures = 1;
constexpr unsigned kEdxMmxBit = 1u << 23;
constexpr unsigned kEdxSse2Bit = 1u << 26;
constexpr unsigned kLeafExtendedFeatures = 7;
constexpr unsigned kEcxOsxsaveBit = 1u << 27;
constexpr unsigned kEcxAvxBit = 1u << 28;
constexpr unsigned kEbxAvx2Bit = 1u << 5;
constexpr unsigned kXcr0SseAndAvxState = 0x6;  // XMM and YMM registers saved by the system

#if VEMORA_X86
// XCR0, read with XGETBV (only when CPUID reports OSXSAVE).
__attribute__((target("xsave"))) unsigned long long ReadXcr0() {
    return _xgetbv(0);
}
#endif
}  // namespace

CpuFeatures QueryCpuFeatures() {
    CpuFeatures features;
#if VEMORA_X86
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid checks the highest supported leaf first and answers 0 without it.
    if (__get_cpuid(kLeafFeatures, &eax, &ebx, &ecx, &edx) != 0) {
        features.mmx = (edx & kEdxMmxBit) != 0;
        features.sse2 = (edx & kEdxSse2Bit) != 0;
        const bool avxState = (ecx & kEcxOsxsaveBit) != 0 && (ecx & kEcxAvxBit) != 0 &&
                              (ReadXcr0() & kXcr0SseAndAvxState) == kXcr0SseAndAvxState;
        unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
        if (avxState && __get_cpuid_count(kLeafExtendedFeatures, 0, &a7, &b7, &c7, &d7) != 0) {
            features.avx2 = (b7 & kEbxAvx2Bit) != 0;
        }
    }
#endif
    return features;
}

}  // namespace vemora
