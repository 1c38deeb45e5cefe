/*
 * Holds the event-name rule to one table twice: directly through is_valid_event_name and
 * check_event_name, and through a RecordingShell's handle, whose emit must refuse the same names
 * with the same error as the checker. A name added to kNames is therefore checked on both paths.
 */
#include "webview_shell/event_name.hpp"

#include <gtest/gtest.h>

#include "webview_shell/testing/recording_shell.hpp"

namespace {

using namespace qorx::shell;

struct NameCase {
    const char* name;
    bool valid;
};

// Letters and digits of every script as GLib classifies them, which counts every kind of number:
// superscripts, fractions and Roman numerals too. A locale's classification differs on these.
constexpr NameCase kNames[] = {
    {"download://state", true},
    {"app://route/log", true},
    {"a-b_c:d/e", true},
    {"Загрузка", true},
    {"事件", true},
    {"٣٤", true},
    {"", false},
    {"a b", false},
    {"a.b", false},
    {"x²", true},
    {"Ⅻ", true},
    {"½", true},
    {"😀", false},
    {"\xff", false},
    {"a\xd0", false},
};

TEST(EventName, AcceptsLettersDigitsAndTheFourMarksOnly) {
    for (const NameCase& c : kNames) {
        EXPECT_EQ(is_valid_event_name(c.name), c.valid) << c.name;
        EXPECT_EQ(check_event_name(c.name).has_value(), c.valid) << c.name;
    }
    // The length 3 keeps the embedded NUL inside the view; built from a plain const char* the name
    // would end at "a" and pass.
    EXPECT_FALSE(is_valid_event_name(std::string_view("a\0b", 3)));
    EXPECT_EQ(
        check_event_name("a b").error().text(),
        "invalid event name \"a b\": use only letters, digits, \"-\", \"/\", \":\" and \"_\"");
}

TEST(EventName, IsCheckedByTheRecordingShellAsByTheShell) {
    auto shell = qorx::shell::testing::RecordingShell::create();
    const AppHandle app = shell->handle();
    for (const NameCase& c : kNames) {
        const auto emitted = app.emit(c.name, "null");
        EXPECT_EQ(emitted.has_value(), c.valid) << c.name;
        if (!c.valid) {
            // Equality with the checker's error, not just any error, ties emit's refusal to
            // check_event_name.
            EXPECT_EQ(emitted.error(), check_event_name(c.name).error()) << c.name;
        }
    }
}

}  // namespace
