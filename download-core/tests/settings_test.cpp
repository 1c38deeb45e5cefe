#include "download_core/settings.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qorx_testing/test_support.hpp"

namespace qorx::core {
namespace {

using qorx::testing::read_file;
using qorx::testing::ScopedEnv;
using qorx::testing::TempDir;
using qorx::testing::write_file;

// A PATH of the test's own holding stand-in runtimes, each of which notes its start in a file.
class RunSettings : public ::testing::Test {
  protected:
    RunSettings() {
        env_.set("PATH", bin_.path().string());
        env_.set("QORX_TEST_CALLS", (bin_ / "calls").string());
    }

    // A stand-in `name` whose shell `body` prints a version and exits.
    void install(const std::string& name, const std::string& body) {
        write_file(bin_ / name,
                   "#!/bin/sh\necho " + name + " >> \"$QORX_TEST_CALLS\"\n" + body + "\n", 0755);
    }

    // The stand-ins started so far, one name per line.
    std::string calls() const { return read_file(bin_ / "calls"); }

    TempDir bin_;
    ScopedEnv env_;
    CancelFlag cancel_ = CancelFlag::create();
};

struct ProbeCase {
    const char* name;
    const char* body;
    RuntimeVersion minimum;
    bool accepted;
};

class Probe : public RunSettings, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(Probe, AcceptsOnlyASuccessfulRunReportingAVersionAtLeastTheMinimum) {
    install("runtime", GetParam().body);
    EXPECT_EQ(probe_runtime_version("runtime", GetParam().minimum, cancel_), GetParam().accepted);
    EXPECT_EQ(calls(), "runtime\n");
}

INSTANTIATE_TEST_SUITE_P(
    RunSettings, Probe,
    ::testing::Values(
        ProbeCase{"DenoFirstLineCounts",
                  "echo 'deno 2.3.0 (stable, release, x86_64-unknown-linux-gnu)'\n"
                  "echo 'v8 13.4.114.11-rusty'\necho 'typescript 5.7.3'",
                  deno_minimum, true},
        ProbeCase{"DenoTooOld", "echo 'deno 2.2.12'", deno_minimum, false},
        ProbeCase{"NodeWithV", "echo v22.0.0", node_minimum, true},
        ProbeCase{"NodeTooOld", "echo v20.11.1", node_minimum, false},
        ProbeCase{"NewerMajorBeatsLowerMinor", "echo v23.0.0", RuntimeVersion{22, 5, 9}, true},
        ProbeCase{"OneGroupOnly", "echo v22", node_minimum, false},
        ProbeCase{"SecondGroupAfterAnySeparator", "echo 2.3-rc1", RuntimeVersion{2, 3, 1}, true},
        ProbeCase{"ReleaseCandidateIsItsDigits", "echo 2.3-rc1", RuntimeVersion{2, 3, 2}, false},
        ProbeCase{"MissingPatchIsZero", "echo 'deno 2.3'", deno_minimum, true},
        ProbeCase{"StandardErrorWhenOutputIsEmpty", "echo 'deno 2.4.0' >&2", deno_minimum, true},
        ProbeCase{"LineEndAloneHidesStandardError", "echo\necho 'deno 2.4.0' >&2", deno_minimum,
                  false},
        ProbeCase{"FailingExitRejectsAValidVersion", "echo 'deno 2.4.0'\nexit 1", deno_minimum,
                  false},
        ProbeCase{"KilledBySignal", "echo 'deno 2.4.0'\nkill -KILL $$", deno_minimum, false},
        ProbeCase{"NoOutput", "", deno_minimum, false},
        ProbeCase{"NoDigits", "echo 'deno version unknown'", deno_minimum, false},
        ProbeCase{"NotUtf8", "printf 'deno 2.4.0 \\377\\n'", deno_minimum, false},
        ProbeCase{"LargestMajor", "echo 18446744073709551615.0", deno_minimum, true},
        ProbeCase{"MajorBeyond64Bits", "echo 18446744073709551616.0", deno_minimum, false},
        ProbeCase{"MinorOf21Digits", "echo 3.123456789012345678901.0", deno_minimum, false},
        ProbeCase{"PatchOf21Digits", "echo 3.0.123456789012345678901", deno_minimum, false},
        ProbeCase{"FourthGroupIgnored", "echo 2.3.0.123456789012345678901234567890", deno_minimum,
                  true}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(RunSettings, ProbeOfAMissingProgramIsFalse) {
    EXPECT_FALSE(probe_runtime_version("deno", deno_minimum, cancel_));
    write_file(bin_ / "deno", "#!/bin/sh\necho 'deno 2.4.0'\n", 0644);
    EXPECT_FALSE(probe_runtime_version("deno", deno_minimum, cancel_));
}

struct RuntimeCase {
    const char* name;
    // Null leaves QORX_JS_RUNTIME unset.
    const char* variable;
    // Null installs no such program.
    const char* deno;
    const char* node;
    std::optional<std::string> runtime;
    const char* calls;
};

class JsRuntime : public RunSettings, public ::testing::WithParamInterface<RuntimeCase> {};

TEST_P(JsRuntime, ComesFromTheVariableOrElseFromProbingDenoThenNode) {
    const auto& c = GetParam();
    if (c.variable) {
        env_.set("QORX_JS_RUNTIME", c.variable);
    } else {
        env_.unset("QORX_JS_RUNTIME");
    }
    if (c.deno) {
        install("deno", c.deno);
    }
    if (c.node) {
        install("node", c.node);
    }
    EXPECT_EQ(detect_js_runtime(cancel_), c.runtime);
    EXPECT_EQ(calls(), c.calls);
}

const char* const new_deno = "echo 'deno 2.3.0'";
const char* const new_node = "echo v22.0.0";

INSTANTIATE_TEST_SUITE_P(
    RunSettings, JsRuntime,
    ::testing::Values(
        RuntimeCase{"NoneDisables", "None", new_deno, new_node, std::nullopt, ""},
        RuntimeCase{"NoneInCapitals", " NONE ", new_deno, new_node, std::nullopt, ""},
        RuntimeCase{"PathTakenUnchanged", "/opt/deno/bin/", new_deno, new_node, "/opt/deno/bin/",
                    ""},
        RuntimeCase{"NameTrimmed", "  bun\t", new_deno, new_node, "bun", ""},
        RuntimeCase{"NoneWithinLongerTextIsAName", "nonexistent", new_deno, nullptr, "nonexistent",
                    ""},
        RuntimeCase{"BlankProbes", "   ", new_deno, new_node, "deno", "deno\n"},
        RuntimeCase{"NotUtf8Probes", "deno\xff", nullptr, new_node, "node", "node\n"},
        RuntimeCase{"DenoPreferred", nullptr, new_deno, new_node, "deno", "deno\n"},
        RuntimeCase{"OldDenoThenNode", nullptr, "echo 'deno 2.2.12'", new_node, "node",
                    "deno\nnode\n"},
        RuntimeCase{"FailingDenoThenNode", nullptr, "exit 3", new_node, "node", "deno\nnode\n"},
        RuntimeCase{"NoDenoOldNode", nullptr, nullptr, "echo v20.11.1", std::nullopt, "node\n"},
        RuntimeCase{"Neither", nullptr, nullptr, nullptr, std::nullopt, ""}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// Whether the process is gone within a few seconds, reaped too: a killed grandchild waits for
// the system to reap it once its parent has gone.
bool gone_soon(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::kill(pid, 0) == 0 || errno != ESRCH) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A deno that never answers, leaving a grandchild that would hold the pipes; its pids go to files.
const char* const kHungDeno =
    "echo $$ > \"$QORX_TEST_CALLS.pid\"\n/bin/sleep 30 &\necho $! > \"$QORX_TEST_CALLS.sleep\"\n"
    "wait";

TEST_F(RunSettings, RuntimeThatDoesNotAnswerInTimeCountsAsNotFoundAndEndsWithAllItStarted) {
    env_.unset("QORX_JS_RUNTIME");
    install("deno", kHungDeno);
    install("node", new_node);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(detect_js_runtime(cancel_), "node");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(calls(), "deno\nnode\n");
    EXPECT_GE(took, kProbeTimeLimit);
    EXPECT_LT(took, kProbeTimeLimit + std::chrono::seconds(5));
    // Killed and reaped: nothing is left of the probe, nor of its group.
    for (const char* suffix : {".pid", ".sleep"}) {
        const pid_t pid = std::stoi(read_file(bin_ / ("calls" + std::string(suffix))));
        EXPECT_TRUE(gone_soon(pid)) << suffix;
    }
}

TEST_F(RunSettings, CancelEndsTheProbeAtOnceAndProbesNothingMore) {
    env_.unset("QORX_JS_RUNTIME");
    install("deno", kHungDeno);
    install("node", new_node);
    std::thread canceller([this] {
        while (!std::filesystem::exists(bin_ / "calls.sleep")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        cancel_.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(detect_js_runtime(cancel_), std::nullopt);
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    EXPECT_EQ(calls(), "deno\n");
    EXPECT_LT(took, kProbeTimeLimit);
    const pid_t pid = std::stoi(read_file(bin_ / "calls.pid"));
    EXPECT_TRUE(gone_soon(pid));
}

const std::vector<std::string> proxy_names{"QORX_PROXY_URL", "ALL_PROXY",   "all_proxy",
                                           "HTTPS_PROXY",    "https_proxy", "HTTP_PROXY",
                                           "http_proxy"};

TEST_F(RunSettings, ProxyIsTheFirstNonBlankVariableTrimmed) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> set;
        std::optional<std::string> proxy;
    };
    const std::vector<Case> cases{
        {{}, std::nullopt},
        {{{"QORX_PROXY_URL", " "}, {"ALL_PROXY", "socks5://127.0.0.1:9050"}},
         "socks5://127.0.0.1:9050"},
        {{{"HTTP_PROXY", "  http://user:secret@proxy:3128\n"}}, "http://user:secret@proxy:3128"},
        {{{"QORX_PROXY_URL", "http://own"}, {"ALL_PROXY", "http://all"}}, "http://own"},
        {{{"all_proxy", "http://lower"}, {"HTTPS_PROXY", "http://https"}}, "http://lower"},
        {{{"https_proxy", "not even a url"}, {"http_proxy", "http://last"}}, "not even a url"},
        {{{"QORX_PROXY_URL", "bad\xff"}, {"http_proxy", "http://last"}}, "http://last"},
        {{{"ALL_PROXY", ""}, {"HTTPS_PROXY", "\t"}, {"http_proxy", " "}}, std::nullopt},
    };
    for (const auto& c : cases) {
        for (const auto& name : proxy_names) {
            env_.unset(name);
        }
        for (const auto& [name, value] : c.set) {
            env_.set(name, value);
        }
        EXPECT_EQ(detect_proxy(), c.proxy) << (c.set.empty() ? "nothing set" : c.set[0].first);
    }
}

TEST_F(RunSettings, CookiesBrowserIsTheTrimmedVariableUnlessBlankOrNone) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"firefox", "firefox"},     {"  chrome:Profile 1 ", "chrome:Profile 1"},
        {" None ", std::nullopt},   {"nOnE", std::nullopt},
        {"nonesuch", "nonesuch"},   {"   ", std::nullopt},
        {"fire\xff", std::nullopt},
    };
    for (const auto& [value, browser] : cases) {
        env_.set("QORX_COOKIES_BROWSER", value);
        EXPECT_EQ(cookies_browser(), browser) << value;
    }
    env_.unset("QORX_COOKIES_BROWSER");
    EXPECT_EQ(cookies_browser(), std::nullopt);
}

TEST_F(RunSettings, DownloadsDirIsTheUserFolderElseHomeDownloads) {
    TempDir home;
    env_.set("HOME", home.path().string());
    env_.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(downloads_dir(), home / "Downloads");

    std::filesystem::create_directories(home / ".config");
    write_file(home / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n");
    EXPECT_EQ(downloads_dir(), home / "Загрузки");
}

TEST_F(RunSettings, DownloadsDirIsUnavailableWithoutAnyKnownFolder) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "becoming a user without a passwd entry needs root";
    }
    // In a child: a user id that has no passwd entry, and no HOME, leaves no folder at all.
    EXPECT_EXIT(
        {
            ::unsetenv("HOME");
            if (::setuid(54321) != 0) {
                ::_exit(2);
            }
            const auto dir = downloads_dir();
            ::_exit(!dir && dir.error().kind() == DownloadError::Kind::DownloadsDirUnavailable ? 0
                                                                                               : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qorx::core
