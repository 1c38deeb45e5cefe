// The writer of the "download://state" payloads, whose texts come from yt-dlp's output, from file
// names and from error messages. Whatever the texts and numbers, the payload must be valid UTF-8
// and valid JSON, and read back to the same values: the texts unchanged where they were valid
// UTF-8, the numbers exactly, a number that is not finite as null.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include <nlohmann/json.hpp>

#include "app/download_state.hpp"
#include "fuzz_check.hpp"
#include "platform/text.hpp"

namespace {

using nlohmann::json;
using qorx::app::DownloadState;
using qorx::fuzz::escaped;

// Reinterprets 64 random bits as a double, so each call consumes eight bytes of input and can
// yield denormals, negative zero, NaN or either infinity, which the payload writer must map to
// null.
double any_double(FuzzedDataProvider& input) {
    // Every bit pattern, not-a-number and the infinities included.
    const auto bits = input.ConsumeIntegral<std::uint64_t>();
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// What make_state wrote into the state, kept apart from the state so the checks compare the parsed
// payload against the inputs rather than against the writer's own view.
struct Expected {
    std::string type;
    std::uint64_t id = 0;
    // Pairs of JSON member name and written text, in the order the member was filled.
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::pair<std::string, double>> numbers;
    // Outer optional is set only for the completed type; the inner one is empty when no path was
    // given, which must read back as a JSON null.
    std::optional<std::optional<std::string>> output_path;
};

// Consumes the id first and then a selector in 0..6, so value 6 falls to the default and yields a
// failed state; each branch records the type name and every member it fills.
std::pair<DownloadState, Expected> make_state(FuzzedDataProvider& input) {
    Expected e;
    e.id = input.ConsumeIntegral<std::uint64_t>();
    // Records each text under its JSON member name as it is drawn, so member order in Expected
    // follows the order of consumption.
    const auto text = [&](const char* name) {
        std::string t = input.ConsumeRandomLengthString(512);
        e.texts.emplace_back(name, t);
        return t;
    };
    const auto number = [&](const char* name) {
        const double n = any_double(input);
        e.numbers.emplace_back(name, n);
        return n;
    };
    switch (input.ConsumeIntegralInRange(0, 6)) {
        case 0:
            e.type = "started";
            return {{DownloadState::Started{e.id, text("logPath")}}, e};
        case 1:
            e.type = "status";
            return {{DownloadState::Status{e.id, text("message")}}, e};
        case 2: {
            e.type = "progress";
            DownloadState::Progress p{e.id};
            p.percent = number("percent");
            p.eta_seconds = number("etaSeconds");
            p.speed_bytes = number("speedBytes");
            return {{p}, e};
        }
        case 3: {
            e.type = "completed";
            DownloadState::Completed c{e.id, text("message"), std::nullopt};
            // The output path is drawn directly, not through text(), so it is checked and counted
            // separately through output_path.
            if (input.ConsumeBool()) {
                c.output_path = input.ConsumeRandomLengthString(512);
            }
            e.output_path = c.output_path;
            return {{c}, e};
        }
        case 4:
            e.type = "cancelled";
            return {{DownloadState::Cancelled{e.id, text("message")}}, e};
        case 5: {
            e.type = "log";
            std::string source = text("source");
            std::string line = text("line");
            return {{DownloadState::Log{e.id, std::move(source), std::move(line)}}, e};
        }
        default: {
            e.type = "failed";
            std::string title = text("title");
            std::string message = text("message");
            return {{DownloadState::Failed{e.id, std::move(title), std::move(message)}}, e};
        }
    }
}

// Invalid UTF-8 input is only required to come back as some string; its contents are compared only
// when the written text was valid UTF-8.
void check_text(const std::string& payload, const json& read, const std::string& name,
                const std::string& written) {
    QORX_FUZZ_CHECK(read.contains(name) && read[name].is_string(), "{}: no text \"{}\"", payload,
                    name);
    if (qorx::platform::is_valid_utf8(written)) {
        QORX_FUZZ_CHECK(read[name].get<std::string>() == written, "{}: \"{}\" reads back as {}",
                        escaped(payload), name, escaped(read[name].get<std::string>()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto [state, expected] = make_state(input);
    const std::string payload = qorx::app::serialize_download_state(state);

    QORX_FUZZ_CHECK(qorx::platform::is_valid_utf8(payload), "not UTF-8: {}", escaped(payload));
    // Parsing without exceptions returns a discarded value on malformed JSON, which the next check
    // reports together with the escaped payload.
    const json read = json::parse(payload, nullptr, false);
    QORX_FUZZ_CHECK(!read.is_discarded() && read.is_object(), "not a JSON object: {}",
                    escaped(payload));

    QORX_FUZZ_CHECK(read.value("type", "") == expected.type, "{}: type", payload);
    // Requiring an unsigned integer lets ids up to 2^64-1 compare exactly instead of through a
    // double.
    QORX_FUZZ_CHECK(read.contains("id") && read["id"].is_number_unsigned() &&
                        read["id"].get<std::uint64_t>() == expected.id,
                    "{}: id {}", payload, expected.id);
    // Starts at 2 for "type" and "id"; each checked member adds one, so the final size check
    // catches any member the writer adds beyond these.
    std::size_t members = 2;
    for (const auto& [name, written] : expected.texts) {
        check_text(payload, read, name, written);
        ++members;
    }
    for (const auto& [name, written] : expected.numbers) {
        QORX_FUZZ_CHECK(read.contains(name), "{}: no number \"{}\"", payload, name);
        // Finite values must match with ==, which does not tell 0.0 from -0.0; NaN and the
        // infinities must appear as null.
        if (std::isfinite(written)) {
            QORX_FUZZ_CHECK(read[name].is_number() && read[name].get<double>() == written,
                            "{}: \"{}\" reads back as {}, written {}", payload, name,
                            read[name].dump(), written);
        } else {
            QORX_FUZZ_CHECK(read[name].is_null(), "{}: \"{}\" is {}, written {}", payload, name,
                            read[name].dump(), written);
        }
        ++members;
    }
    // Only completed states set this, so other types must have no "outputPath" member at all, as
    // the member count enforces.
    if (expected.output_path) {
        QORX_FUZZ_CHECK(read.contains("outputPath"), "{}: no outputPath", payload);
        if (*expected.output_path) {
            check_text(payload, read, "outputPath", **expected.output_path);
        } else {
            QORX_FUZZ_CHECK(read["outputPath"].is_null(), "{}: outputPath", payload);
        }
        ++members;
    }
    QORX_FUZZ_CHECK(read.size() == members, "{}: {} members, expected {}", payload, read.size(),
                    members);
    return 0;
}
