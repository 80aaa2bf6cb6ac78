// The processor features the engine picks code paths by: the MMX and SSE2 bits of
// identification leaf 1 (CPUID with EAX = 1), and AVX2 (leaf 7, EBX bit 5) when the
// operating system saves the 256-bit registers (leaf 1 ECX: OSXSAVE and AVX; XCR0: the
// SSE and AVX state). Stateless; any thread may call.
#pragma once

// VEMORA_X86 is 1 on 32- and 64-bit x86 builds, where the MMX and SSE2 code paths
// are compiled; every other build has the portable paths only. Defining it as 0 on the
// compiler's command line builds an x86 library with the portable paths only.
#ifndef VEMORA_X86
#if defined(__i386__) || defined(__x86_64__)
#define VEMORA_X86 1
#else
#define VEMORA_X86 0
#endif
#endif

namespace vemora {

struct CpuFeatures {
    bool mmx = false;   // leaf 1, EDX bit 23
    bool sse2 = false;  // leaf 1, EDX bit 26
    bool avx2 = false;  // leaf 7 EBX bit 5, with the 256-bit state enabled by the system
};

// Reads leaf 1 of the running processor. A non-x86 build, or a processor without
// leaf 1, reports neither feature.
CpuFeatures QueryCpuFeatures();

}  // namespace vemora
