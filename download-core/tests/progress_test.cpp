#include "download_core/progress.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "qorx_testing/case_helpers.hpp"

namespace qorx::core {

// Readable samples in failure messages.
void PrintTo(const ProgressSample& s, std::ostream* os) {
    *os << "{downloaded " << s.downloaded_bytes << ", elapsed " << s.elapsed_seconds;
    if (s.has_total) {
        *os << ", total " << s.total_bytes;
    }
    if (s.has_fragments) {
        *os << ", fragments " << s.fragment_index << "/" << s.fragment_count;
    }
    *os << "}";
}

namespace {

using qorx::testing::escaped;
using qorx::testing::same_double;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- missing markers -----------------------------------------------------------------------

struct MissingCase {
    const char* text;
    bool missing;
};

void PrintTo(const MissingCase& c, std::ostream* os) {
    *os << escaped(c.text);
}

class IsMissingValue : public ::testing::TestWithParam<MissingCase> {};

TEST_P(IsMissingValue, RecognisesTheThreeMarkersInAnyAsciiCase) {
    EXPECT_EQ(is_missing_value(GetParam().text), GetParam().missing) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsMissingValue,
    ::testing::Values(MissingCase{"NA", true}, MissingCase{"na", true}, MissingCase{"n/a", true},
                      MissingCase{"N/A", true}, MissingCase{"None", true},
                      MissingCase{"NONE", true}, MissingCase{"  na  ", true},
                      MissingCase{"\u00A0NA\u3000", true}, MissingCase{"N.A.", false},
                      MissingCase{"n / a", false}, MissingCase{"nan", false},
                      MissingCase{"", false}, MissingCase{"   ", false}, MissingCase{"n", false},
                      MissingCase{"nones", false},
                      // Letters outside A to Z never fold: Cyrillic "НА" and the Kelvin sign.
                      MissingCase{"НА", false}, MissingCase{"no\u212Ae", false}));

// ---- parsing whole lines -----------------------------------------------------------------

struct LineCase {
    const char* line;
    std::optional<ProgressSample> expected;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << escaped(c.line);
}

ProgressSample bytes(double downloaded, double elapsed) {
    return ProgressSample{.downloaded_bytes = downloaded, .elapsed_seconds = elapsed};
}
ProgressSample with_total(double downloaded, double total, double elapsed) {
    auto s = bytes(downloaded, elapsed);
    s.has_total = true;
    s.total_bytes = total;
    return s;
}
ProgressSample with_fragments(ProgressSample s, double index, double count) {
    s.has_fragments = true;
    s.fragment_index = index;
    s.fragment_count = count;
    return s;
}

class ParseProgressLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ParseProgressLine, GivesTheSampleOrRejectsTheLine) {
    const auto& c = GetParam();
    const auto sample = parse_progress_line(c.line);
    ASSERT_EQ(sample.has_value(), c.expected.has_value()) << '"' << c.line << '"';
    if (sample) {
        EXPECT_EQ(*sample, *c.expected) << '"' << c.line << '"';
        EXPECT_FALSE(std::signbit(sample->downloaded_bytes)) << "negative zero leaked";
    }
}

INSTANTIATE_TEST_SUITE_P(
    BarForm, ParseProgressLine,
    ::testing::Values(
        LineCase{"1048576|52428800|NA|NA|NA|2.5", with_total(1048576, 52428800, 2.5)},
        // What yt-dlp itself prints: integer counts, a fractional estimate, a long elapsed time.
        LineCase{"1024|NA|31457280.0|NA|NA|0.006108283996582031",
                 with_total(1024, 31457280, 0.006108283996582031)},
        LineCase{"500|NA|1000|NA|NA|1", with_total(500, 1000, 1)},
        LineCase{"500|0|1000|NA|NA|1", with_total(500, 1000, 1)},
        LineCase{"500|-3|1000|NA|NA|1", with_total(500, 1000, 1)},
        LineCase{"500|inf|1000|NA|NA|1", with_total(500, 1000, 1)},
        LineCase{"500|abc|1000|NA|NA|1", with_total(500, 1000, 1)},
        LineCase{"500| 800|1000|NA|NA|1", with_total(500, 1000, 1)},
        LineCase{"500||1000|NA|NA|1", with_total(500, 1000, 1)},
        LineCase{"500|800|1000|NA|NA|1", with_total(500, 800, 1)},
        LineCase{"500|NA|NA|NA|NA|1", bytes(500, 1)}, LineCase{"500|NA|0|NA|NA|1", bytes(500, 1)},
        LineCase{"500|None|n/a|NA|NA|1", bytes(500, 1)},
        LineCase{"1000|NA|50000|3|10|6", with_fragments(with_total(1000, 50000, 6), 3, 10)},
        LineCase{"1000|NA|NA|0|10|6", with_fragments(bytes(1000, 6), 0, 10)},
        LineCase{"1000|NA|NA|-0|10|6", with_fragments(bytes(1000, 6), 0, 10)},
        LineCase{"1000|NA|NA|3|0|6", bytes(1000, 6)}, LineCase{"1000|NA|NA|3|NA|6", bytes(1000, 6)},
        LineCase{"1000|NA|NA|NA|10|6", bytes(1000, 6)},
        LineCase{"1000|NA|NA|-1|10|6", bytes(1000, 6)},
        LineCase{"1000|NA|NA|3|inf|6", bytes(1000, 6)},
        LineCase{"-0|100|NA|NA|NA|1", with_total(0, 100, 1)},
        LineCase{"0|100|NA|NA|NA|0", with_total(0, 100, 0)},
        LineCase{"1e3|2e3|NA|NA|NA|1", with_total(1000, 2000, 1)},
        LineCase{"+1|+2|NA|NA|NA|+1", with_total(1, 2, 1)},
        LineCase{"NA|52428800|NA|NA|NA|2.5", std::nullopt},
        LineCase{"100|200|NA|NA|NA|NA", std::nullopt}, LineCase{"inf|100|NA|NA|NA|1", std::nullopt},
        LineCase{"nan|100|NA|NA|NA|1", std::nullopt}, LineCase{"-1|100|NA|NA|NA|1", std::nullopt},
        LineCase{"1|100|NA|NA|NA|-1", std::nullopt}, LineCase{"1|100|NA|NA|NA|1e400", std::nullopt},
        LineCase{" 1|100|NA|NA|NA|1", std::nullopt},
        LineCase{"1|100|NA|NA|NA|1\u00A0", std::nullopt}, LineCase{"1|2|3|4|5", std::nullopt},
        LineCase{"1|2|3|4|5|6|7", std::nullopt}, LineCase{"1|2|3|4|5|", std::nullopt},
        LineCase{"|", std::nullopt},
        // A bar line is never read in the white-space form, even with three numbers in it.
        LineCase{"100 200 3|", std::nullopt},
        LineCase{"[download]  2.0% of 50.00MiB", std::nullopt}));

INSTANTIATE_TEST_SUITE_P(
    WhiteSpaceForm, ParseProgressLine,
    ::testing::Values(LineCase{"100 200 3", with_total(100, 200, 3)},
                      LineCase{"100\t\t200   3", with_total(100, 200, 3)},
                      LineCase{"100\u00A0200\u30003", with_total(100, 200, 3)},
                      LineCase{"100\u2028\u2029200\u202F3", with_total(100, 200, 3)},
                      LineCase{"100 NA 3", bytes(100, 3)}, LineCase{"100 none 3", bytes(100, 3)},
                      LineCase{"100 abc 3", std::nullopt}, LineCase{"100 0 3", std::nullopt},
                      LineCase{"100 -5 3", std::nullopt}, LineCase{"100 inf 3", std::nullopt},
                      LineCase{"100 nan 3", std::nullopt}, LineCase{"100 200", std::nullopt},
                      LineCase{"1 2 3 4", std::nullopt}, LineCase{"NA 200 3", std::nullopt},
                      LineCase{"100 200 NA", std::nullopt}, LineCase{"", std::nullopt},
                      // U+200B is not white space, so this is two pieces.
                      LineCase{"100\u200B200 3", std::nullopt},
                      // A lone byte that would start a two-byte space does not split.
                      LineCase{"100\xC2 200 3", std::nullopt},
                      LineCase{"Deleting original file x.f137.mp4", std::nullopt}));

// ---- what a sample gives -------------------------------------------------------------------

struct DerivedCase {
    ProgressSample sample;
    double speed;
    bool basis;
    double percent;
    double remaining;
};

void PrintTo(const DerivedCase& c, std::ostream* os) {
    PrintTo(c.sample, os);
    *os << " at " << c.speed << " B/s";
}

class SampleDerivations : public ::testing::TestWithParam<DerivedCase> {};

TEST_P(SampleDerivations, GiveBasisPercentageAndRemainingTime) {
    const auto& c = GetParam();
    EXPECT_EQ(has_progress_basis(c.sample), c.basis);
    EXPECT_TRUE(same_double(percent_complete(c.sample), c.percent))
        << "percent " << percent_complete(c.sample);
    EXPECT_DOUBLE_EQ(estimate_remaining_seconds(c.sample, c.speed), c.remaining);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SampleDerivations,
    ::testing::Values(
        DerivedCase{with_total(1048576, 52428800, 2.5), 419430.4, true, 2.0, 122.5},
        DerivedCase{with_total(500, 1000, 1), 100, true, 50.0, 5.0},
        DerivedCase{bytes(500, 1), 100, false, kNaN, 0.0},
        // Fragments win over bytes, and their estimate ignores the speed.
        DerivedCase{with_fragments(with_total(1000, 50000, 6), 3, 10), 1e9, true, 30.0, 14.0},
        DerivedCase{with_fragments(with_total(1000, 50000, 6), 3, 10), 0, true, 30.0, 14.0},
        // Index 0 falls back to the byte estimate, or to 0 without a total.
        DerivedCase{with_fragments(bytes(1000, 6), 0, 10), 100, true, 0.0, 0.0},
        DerivedCase{with_fragments(with_total(1000, 3000, 6), 0, 10), 100, true, 0.0, 20.0},
        // No elapsed time yet: no fragment estimate either.
        DerivedCase{with_fragments(with_total(1000, 3000, 0), 3, 10), 100, true, 30.0, 20.0},
        DerivedCase{with_fragments(bytes(1000, 6), 12, 10), 100, true, 100.0, 0.0},
        DerivedCase{with_total(5000, 1000, 1), 100, true, 100.0, 0.0},
        DerivedCase{with_total(500, 1000, 1), 0, true, 50.0, 0.0},
        DerivedCase{with_total(500, 1000, 1), -5, true, 50.0, 0.0},
        DerivedCase{with_total(500, 1000, 1), kNaN, true, 50.0, 0.0},
        // Samples that no line gives: a flag without a usable value gives no basis.
        DerivedCase{ProgressSample{.has_total = true, .total_bytes = 0}, 100, false, kNaN, 0.0},
        DerivedCase{ProgressSample{.has_fragments = true, .fragment_index = 1, .fragment_count = 0},
                    100, false, kNaN, 0.0},
        DerivedCase{ProgressSample{.total_bytes = 1000, .downloaded_bytes = 1}, 100, false, kNaN,
                    0.0},
        DerivedCase{ProgressSample{.has_total = true, .total_bytes = 1000, .downloaded_bytes = -50},
                    100, true, 0.0, 10.5}));

}  // namespace
}  // namespace qorx::core
