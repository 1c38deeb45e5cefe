#pragma once
// What the tests with a real window share: driving the main loop until something has happened and
// running script in a page.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace qorx::tests {

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs the main context until `done` holds; false after 20 seconds.
inline bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct JsResult {
    bool ok = false;
    nlohmann::json value;
    std::string error;
};

// Runs `body` as an async function in the page and waits for its result (undefined as null).
inline JsResult run_js(WebKitWebView* view, const std::string& body) {
    struct State {
        bool done = false;
        JsResult result;
    } state;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* waiting = static_cast<State*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (value == nullptr) {
                waiting->result.error = error != nullptr ? error->message : "no value";
                g_clear_error(&error);
            } else {
                char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                waiting->result.ok = true;
                waiting->result.value = text != nullptr
                                            ? nlohmann::json::parse(text, nullptr, false)
                                            : nlohmann::json();
                g_free(text);
                g_object_unref(value);
            }
            waiting->done = true;
        },
        &state);
    EXPECT_TRUE(pump_until([&] { return state.done; })) << body;
    return state.result;
}

// The value `body` answered, or {"exception": text} where it threw, so that a comparison with the
// expected value fails and shows why.
inline nlohmann::json js_value(WebKitWebView* view, const std::string& body) {
    JsResult result = run_js(view, body);
    return result.ok ? std::move(result.value) : nlohmann::json{{"exception", result.error}};
}

}  // namespace qorx::tests
