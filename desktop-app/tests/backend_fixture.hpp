#pragma once

// The back-end as the shell runs it, for tests: a recording stand-in shell with the managed
// AppState, commands called through dispatch_ipc_command, and the yt-dlp stand-in as the real
// child, inside a user environment of the test's own.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "app/state.hpp"
#include "qorx_testing/test_support.hpp"
#include "webview_shell/testing/recording_shell.hpp"

namespace qorx::app::testing {

// One "download://state" payload in a line of text, so that whole runs compare at a glance.
inline std::string render_payload(const nlohmann::json& payload) {
    const std::string type = payload.value("type", "");
    auto text = [&](const char* name) {
        const auto& value = payload.at(name);
        return value.is_string() ? value.get<std::string>() : value.dump();
    };
    if (type == "log") {
        return text("source") + " " + text("line");
    }
    if (type == "status" || type == "cancelled") {
        return type + " " + text("message");
    }
    if (type == "progress") {
        return "progress " + text("percent") + " " + text("etaSeconds") + " " + text("speedBytes");
    }
    if (type == "completed") {
        return "completed " + text("message") + " " + text("outputPath");
    }
    if (type == "failed") {
        return "failed " + text("title") + " | " + text("message");
    }
    if (type == "started") {
        return "started " + text("logPath");
    }
    return "unknown " + payload.dump();
}

inline bool is_end_payload(const nlohmann::json& payload) {
    const std::string type = payload.value("type", "");
    return type == "completed" || type == "cancelled" || type == "failed";
}

class BackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(shell_->registry().manage(state_));
        user_.env().set("QORX_STANDIN_PID_FILE", (user_.home() / "standin.pid").string());
        user_.env().set("QORX_STANDIN_ARGS_FILE", (user_.home() / "standin.args").string());
        // Showing a file never reaches the machine's own session bus.
        user_.env().set("DBUS_SESSION_BUS_ADDRESS",
                        "unix:path=" + (user_.home() / "no-bus").string());
    }

    void TearDown() override {
        // No job may outlive its test: it reads the environment that the next test changes.
        if (recorded_id()) {
            (void)call("cancel_download");
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (recorded_id() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(recorded_id()) << "a download was still running at the end of the test";
        // A stand-in that a run left behind (the read-error scenario keeps running) is stopped.
        std::ifstream pid_file(user_.home() / "standin.pid");
        pid_t pid = 0;
        if (pid_file >> pid && pid > 0 && ::kill(pid, SIGKILL) == 0) {
            ::waitpid(pid, nullptr, WNOHANG);
        }
    }

    shell::CommandAnswer call(const std::string& command,
                              nlohmann::json args = nlohmann::json::object()) {
        return shell_->invoke(dispatch_ipc_command, command, std::move(args));
    }
    shell::CommandAnswer start(const std::string& url) {
        return call("start_download", {{"url", url}});
    }

    // The recorded job's id; none when nothing is recorded or the lock is poisoned.
    std::optional<std::uint64_t> recorded_id() {
        auto id = state_->active_download.with_locked(
            [](std::optional<ActiveDownload>& active) -> std::optional<std::uint64_t> {
                if (active) {
                    return active->job_id;
                }
                return std::nullopt;
            });
        return id ? *id : std::nullopt;
    }

    // The parsed "download://state" payloads so far.
    std::vector<nlohmann::json> payloads() const {
        std::vector<nlohmann::json> all;
        for (const auto& event : shell_->events_named("download://state")) {
            all.push_back(event.parsed);
        }
        return all;
    }

    std::vector<std::string> rendered(std::uint64_t job_id) const {
        std::vector<std::string> lines;
        for (const auto& payload : payloads()) {
            if (payload.value("id", std::uint64_t{0}) == job_id) {
                lines.push_back(render_payload(payload));
            }
        }
        return lines;
    }

    // Waits for the end payload of job `job_id` and then for its record to be cleared.
    void wait_for_end(std::uint64_t job_id) {
        ASSERT_TRUE(shell_->wait_for([job_id](const auto& events) {
            for (const auto& event : events) {
                if (event.parsed.is_object() && is_end_payload(event.parsed) &&
                    event.parsed.value("id", std::uint64_t{0}) == job_id) {
                    return true;
                }
            }
            return false;
        })) << "job "
            << job_id << " did not end";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (recorded_id() == job_id && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_NE(recorded_id(), job_id) << "job " << job_id << " kept its record";
    }

    // Waits until a payload of job `job_id` renders as `line`.
    void wait_for_line(std::uint64_t job_id, const std::string& line) {
        ASSERT_TRUE(shell_->wait_for([&](const auto& events) {
            for (const auto& event : events) {
                if (event.parsed.is_object() &&
                    event.parsed.value("id", std::uint64_t{0}) == job_id &&
                    render_payload(event.parsed) == line) {
                    return true;
                }
            }
            return false;
        })) << "no \""
            << line << "\" from job " << job_id;
    }

    std::string log() const { return qorx::testing::read_file(user_.log_path()); }
    std::filesystem::path executable() const { return user_.private_tmp() / "qorx-yt-dlp"; }

    // The five notes of a run with no proxy, cookies or JavaScript runtime, as rendered payloads.
    std::vector<std::string> notes() const {
        return {"stdout [binary] using embedded yt-dlp " + executable().string(),
                "stdout [network] no proxy detected", "stdout [network] impersonating chrome",
                "stdout [auth] automatic browser cookies skipped: no supported JavaScript "
                "runtime detected",
                "stdout [runtime] no JavaScript runtime detected"};
    }

    qorx::testing::UserEnvironment user_;
    std::shared_ptr<shell::testing::RecordingShell> shell_ =
        shell::testing::RecordingShell::create();
    std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
};

}  // namespace qorx::app::testing
