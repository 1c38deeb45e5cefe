// The proxy address as the run's notes show it. Whatever the address, the credentials (the text
// after the scheme's "://" and before the last "@") must not reach the note, and everything else
// must reach it unchanged.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "download_core/embedded.hpp"
#include "fuzz_check.hpp"
#include "runner_internal.hpp"

using qorx::fuzz::escaped;

// The runner's library wants an embedded executable; the mask never starts one.
std::span<const std::byte> qorx::core::embedded_yt_dlp_bytes() {
    return {};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view proxy(reinterpret_cast<const char*>(data), size);
    const std::string masked = qorx::core::mask_proxy_credentials(proxy);

    // Found by a forward scan, unlike the mask's own search from the end.
    std::size_t last_at = std::string_view::npos;
    for (std::size_t i = 0; i < proxy.size(); ++i) {
        if (proxy[i] == '@') {
            last_at = i;
        }
    }
    if (last_at == std::string_view::npos) {
        QORX_FUZZ_CHECK(masked == proxy, "{} became {} without an at sign", escaped(proxy),
                        escaped(masked));
        return 0;
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i + 3 <= last_at; ++i) {
        if (proxy.substr(i, 3) == "://") {
            start = i + 3;
            break;
        }
    }
    const std::string_view kept_front = proxy.substr(0, start);
    const std::string_view kept_back = proxy.substr(last_at);

    // The note is the kept parts around three asterisks: no byte of the credentials is copied, and
    // a "://" or "@" inside them cannot move the cut.
    QORX_FUZZ_CHECK(masked == std::string(kept_front) + "***" + std::string(kept_back),
                    "{} became {}", escaped(proxy), escaped(masked));
    return 0;
}
