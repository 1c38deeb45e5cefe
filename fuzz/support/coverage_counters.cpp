// The coverage counters of the fuzzing build. GCC instruments each basic block with a call to
// __sanitizer_cov_trace_pc; this file gives that call a body that bumps one 8-bit counter chosen by
// the block's address, and hands the counters to libFuzzer as an inline 8-bit counter module, the
// form libFuzzer reads. Addresses are taken relative to the program's start so that a block keeps
// its counter across runs (merges run the target in child processes).
//
// Blocks are hashed into 2^16 counters: collisions merge a few blocks of a project this size, which
// costs the fuzzer a little guidance and nothing else.

#include <cstddef>
#include <cstdint>

extern "C" {
// libFuzzer's registration calls, absent (null) in the build's programs that are not fuzzers.
__attribute__((weak)) void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin,
                                                              std::uint8_t* end);
__attribute__((weak)) void __sanitizer_cov_pcs_init(const std::uintptr_t* begin,
                                                    const std::uintptr_t* end);
// The first byte of the program's image, from the linker.
extern char __executable_start;
}

namespace {

constexpr unsigned kCounterBits = 16;
constexpr std::size_t kCounters = std::size_t{1} << kCounterBits;

// libFuzzer reads the counters after every run and clears them before the next.
alignas(64) std::uint8_t g_counters[kCounters];
// One (address, flags) pair per counter, as libFuzzer's table of blocks wants it; each slot holds
// the first block seen there, so that libFuzzer's reports of new blocks name a real address.
std::uintptr_t g_blocks[kCounters * 2];

__attribute__((constructor, no_sanitize_coverage)) void register_counters() {
    if (__sanitizer_cov_8bit_counters_init != nullptr && __sanitizer_cov_pcs_init != nullptr) {
        __sanitizer_cov_8bit_counters_init(g_counters, g_counters + kCounters);
        __sanitizer_cov_pcs_init(g_blocks, g_blocks + kCounters * 2);
    }
}

}  // namespace

extern "C" __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void
__sanitizer_cov_trace_pc() {
    const auto address = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    const std::uint64_t offset = address - reinterpret_cast<std::uintptr_t>(&__executable_start);
    // Fibonacci hashing: the top bits of the product spread neighbouring blocks apart.
    const auto slot =
        static_cast<std::size_t>((offset * 0x9E3779B97F4A7C15ULL) >> (64 - kCounterBits));
    ++g_counters[slot];
    if (g_blocks[slot * 2] == 0) {
        g_blocks[slot * 2] = address;
    }
}

// GCC's comparison tracing. libFuzzer's own handlers take the integer comparisons in the fuzzers;
// these empty ones serve the build's other programs. libFuzzer has no use for floating-point
// comparisons, so those stay empty everywhere.
extern "C" {
#define QORX_COMPARISON(name, type) \
    __attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_##name(type, type) {}
QORX_COMPARISON(cmp1, std::uint8_t)
QORX_COMPARISON(cmp2, std::uint16_t)
QORX_COMPARISON(cmp4, std::uint32_t)
QORX_COMPARISON(cmp8, std::uint64_t)
QORX_COMPARISON(const_cmp1, std::uint8_t)
QORX_COMPARISON(const_cmp2, std::uint16_t)
QORX_COMPARISON(const_cmp4, std::uint32_t)
QORX_COMPARISON(const_cmp8, std::uint64_t)
#undef QORX_COMPARISON
__attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_switch(std::uint64_t,
                                                                              std::uint64_t*) {}
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
}
