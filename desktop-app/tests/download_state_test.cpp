/*
 * Tests how a DownloadState becomes the JSON text sent to the page, and how that text is sent. A
 * table of payloads fixes the exact bytes for each variant: how numbers are written, which values
 * become null, and how strings are escaped. It also covers ill-formed UTF-8. A second check runs
 * the same table through a JSON parser, and a third reads numbers back through it. The last test
 * sends one state through emit_download_state to a RecordingShell and checks both the event it
 * records and the error handed back when the shell fails.
 */
#include "app/download_state.hpp"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "webview_shell/testing/recording_shell.hpp"

namespace qorx::app {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One payload case: a test name, the state to serialize and the exact JSON expected.
struct PayloadCase {
    const char* name;
    DownloadState state;
    std::string json;

    // ctest shows the case by its name rather than by its bytes.
    friend void PrintTo(const PayloadCase& c, std::ostream* out) { *out << c.name; }
};

class DownloadStateBytes : public ::testing::TestWithParam<PayloadCase> {};

// The comparison is byte for byte, so key order and number spelling both count.
TEST_P(DownloadStateBytes, AreWrittenExactly) {
    EXPECT_EQ(serialize_download_state(GetParam().state), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    EveryVariant, DownloadStateBytes,
    ::testing::Values(
        PayloadCase{"started",
                    {DownloadState::Started{1, "/tmp/Кромлет-developer.log"}},
                    R"({"type":"started","id":1,"logPath":"/tmp/Кромлет-developer.log"})"},
        PayloadCase{"status",
                    {DownloadState::Status{2, "Загрузка…"}},
                    R"({"type":"status","id":2,"message":"Загрузка…"})"},
        PayloadCase{
            "progress",
            {DownloadState::Progress{3, 12.5, 61.25, 1048576.5}},
            R"({"type":"progress","id":3,"percent":12.5,"etaSeconds":61.25,"speedBytes":1048576.5})"},
        PayloadCase{
            "progress_shortest_forms",
            {DownloadState::Progress{4, 0.1, 1e20, 1e-7}},
            R"({"type":"progress","id":4,"percent":0.1,"etaSeconds":1e20,"speedBytes":1e-7})"},
        PayloadCase{
            "progress_integral_and_tiny",
            {DownloadState::Progress{5, 100, 5e-324, 1.7976931348623157e308}},
            R"({"type":"progress","id":5,"percent":100,"etaSeconds":5e-324,"speedBytes":1.7976931348623157e308})"},
        PayloadCase{
            "progress_eta_infinite",
            {DownloadState::Progress{6, 50, kInf, 2048}},
            R"({"type":"progress","id":6,"percent":50,"etaSeconds":null,"speedBytes":2048})"},
        PayloadCase{
            "progress_not_finite",
            {DownloadState::Progress{7, kNaN, -kInf, kNaN}},
            R"({"type":"progress","id":7,"percent":null,"etaSeconds":null,"speedBytes":null})"},
        PayloadCase{
            "completed",
            {DownloadState::Completed{8, "Загрузка завершена", "/home/u/Загрузки/a.mp4"}},
            R"({"type":"completed","id":8,"message":"Загрузка завершена","outputPath":"/home/u/Загрузки/a.mp4"})"},
        PayloadCase{
            "completed_without_path",
            {DownloadState::Completed{9, "Загрузка завершена", std::nullopt}},
            R"({"type":"completed","id":9,"message":"Загрузка завершена","outputPath":null})"},
        PayloadCase{
            "completed_backslashes_cyrillic",
            {DownloadState::Completed{10, "Загрузка завершена", R"(C:\Users\Пётр\Видео.mp4)"}},
            R"({"type":"completed","id":10,"message":"Загрузка завершена","outputPath":"C:\\Users\\Пётр\\Видео.mp4"})"},
        PayloadCase{"cancelled",
                    {DownloadState::Cancelled{11, "Отменено"}},
                    R"({"type":"cancelled","id":11,"message":"Отменено"})"},
        PayloadCase{"log_quote_tab_solidus",
                    {DownloadState::Log{12, "stderr", "say \"hi\"\tnow/then"}},
                    R"({"type":"log","id":12,"source":"stderr","line":"say \"hi\"\tnow/then"})"},
        PayloadCase{
            "failed_multiline",
            {DownloadState::Failed{13, "Ошибка при загрузке", "first\nsecond\r\n"}},
            R"({"type":"failed","id":13,"title":"Ошибка при загрузке","message":"first\nsecond\r\n"})"},
        PayloadCase{"control_characters",
                    {DownloadState::Log{14, "stdout", std::string("\b\f\x01\x1f\x7f", 5)}},
                    "{\"type\":\"log\",\"id\":14,\"source\":\"stdout\",\"line\":"
                    "\"\\b\\f\\u0001\\u001f\x7f\"}"},
        PayloadCase{"nul_character",
                    {DownloadState::Log{15, "stdout", std::string("a\0b", 3)}},
                    R"({"type":"log","id":15,"source":"stdout","line":"a\u0000b"})"},
        PayloadCase{"ill_formed_utf8",
                    {DownloadState::Log{16, "stderr",
                                        "a\xff"
                                        "b \xd0\x9e\xd0"}},
                    "{\"type\":\"log\",\"id\":16,\"source\":\"stderr\",\"line\":"
                    "\"a\xef\xbf\xbd"
                    "b \xd0\x9e\xef\xbf\xbd\"}"},
        PayloadCase{"ill_formed_utf8_each_sequence",
                    {DownloadState::Failed{17, "Ошибка при загрузке",
                                           "\xc0\xaf|\xed\xa0\x80|\xe2\x82|\xf4\x90\x80\x80"}},
                    "{\"type\":\"failed\",\"id\":17,\"title\":\"Ошибка при загрузке\","
                    "\"message\":\"\xef\xbf\xbd\xef\xbf\xbd|\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd|"
                    "\xef\xbf\xbd|\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"}"},
        PayloadCase{"ill_formed_path",
                    {DownloadState::Completed{18, "Загрузка завершена", "/tmp/\xcd\xe5\xf2.mp4"}},
                    "{\"type\":\"completed\",\"id\":18,\"message\":\"Загрузка завершена\","
                    "\"outputPath\":\"/tmp/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd.mp4\"}"},
        PayloadCase{"largest_id",
                    {DownloadState::Cancelled{18446744073709551615ULL, "Отменено"}},
                    R"({"type":"cancelled","id":18446744073709551615,"message":"Отменено"})"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Every payload is JSON, whatever bytes its texts held: the shell refuses anything else.
TEST_P(DownloadStateBytes, AreJson) {
    EXPECT_TRUE(nlohmann::json::accept(serialize_download_state(GetParam().state)));
}

// Every finite number must read back to the very same double.
TEST(DownloadStateNumbers, ReadBackToTheSameDouble) {
    // The values include thirds, a subnormal, negative zero, values beyond 2^52, 1e21 and small
    // decimals. These are values where a short form is easy to get wrong.
    for (double value : {0.1, 1.0 / 3.0, 2.0 / 3.0 * 1e300, 123456.789e-310, -0.0, -42.5,
                         4503599627370497.0, 9007199254740993.0, 1e21, 1e-5, 0.000123}) {
        std::string out;
        write_json_number(out, value);
        // The text is parsed by nlohmann::json, so this checks round-tripping through a separate
        // reader.
        const double back = nlohmann::json::parse(out).get<double>();
        EXPECT_EQ(back, value) << out;
    }
}

// RecordingShell stores each emitted event with its name and payload, and a failure policy can
// make emits fail.
TEST(EmitDownloadState, SendsTheBytesAsDownloadStateAndPassesTheShellErrorOn) {
    auto shell = shell::testing::RecordingShell::create();
    auto app = shell->handle();

    ASSERT_TRUE(emit_download_state(app, {DownloadState::Status{1, "x"}}));
    auto events = shell->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "download://state");
    EXPECT_EQ(events[0].payload, R"({"type":"status","id":1,"message":"x"})");

    // This policy fails every emit. The shell's error comes back unchanged, as the expected error
    // of the result.
    shell->set_failure_policy([](auto, auto) { return true; });
    auto failed = emit_download_state(app, {DownloadState::Status{1, "y"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), shell::testing::RecordingShell::kEmitFailure);
}

}  // namespace
}  // namespace qorx::app
