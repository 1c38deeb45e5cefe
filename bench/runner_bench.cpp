// Two figures of the download runner, each measured side by side with its baseline in one run:
//
//   throughput  the stand-in writing a flood of lines, read through run_downloader with a
//               reporter that only counts, against the same stand-in drained by a plain reader
//               of its two pipes (ratio runner / plain, near 1 when the runner adds little);
//   cancel      the time from CancelFlag::cancel, while the child is silent, until
//               run_downloader returns, over many runs, against the 100 ms receive wait.
//
// Usage: qorx_bench_runner [lines] [cancel-runs]

#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../download-core/tests/standin/command_line.hpp"
#include "download_core/runner.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qorx::core::CancelFlag;
using qorx::core::RunnerEvent;
using qorx::core::RunnerReporter;

// A world of its own, so that the runner neither finds the user's settings nor writes into the
// user's folders.
fs::path prepare_environment() {
    // mkdtemp replaces the six X's in place, so afterwards `pattern` holds the created folder's
    // name; without that folder nothing can be kept apart from the user's, so the benchmark exits
    // with status 1.
    char pattern[] = "/tmp/qorx-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    const fs::path root = pattern;
    // These four subfolders back TMPDIR, HOME, XDG_CONFIG_HOME and PATH below; with PATH set to
    // the empty bin folder, no program can be found through the search path.
    for (const char* sub : {"tmp", "home", "config", "bin"}) {
        fs::create_directory(root / sub);
    }
    // The download folder written here, root/Downloads, is the same folder that throughput passes
    // to run_plain, so both measured paths write to one place.
    std::ofstream(root / "config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << (root / "Downloads").string() << "\"\n";
    setenv("TMPDIR", (root / "tmp").c_str(), 1);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("PATH", (root / "bin").c_str(), 1);
    setenv("QORX_JS_RUNTIME", "none", 1);
    // Removes proxy, cookie-browser and QORX_STANDIN_* variables so that values set in the calling
    // shell do not reach the runner or the child.
    for (const char* name : {"QORX_PROXY_URL", "ALL_PROXY", "all_proxy", "HTTPS_PROXY",
                             "https_proxy", "HTTP_PROXY", "http_proxy", "QORX_COOKIES_BROWSER",
                             "QORX_STANDIN_ARGS_FILE", "QORX_STANDIN_PID_FILE"}) {
        unsetenv(name);
    }
    return root;
}

// Counts every event whatever its kind, so the runner is timed with reporting cut down to one
// increment.
class CountingReporter : public RunnerReporter {
  public:
    std::size_t count = 0;
    void report(RunnerEvent) override { ++count; }
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times one whole run_downloader call with a fresh flag that is never cancelled; any error ends
// the benchmark with status 1, so a failed run never reaches the median.
double run_through_runner(const std::string& url) {
    CountingReporter reporter;
    const auto start = Clock::now();
    auto result = qorx::core::run_downloader(url, CancelFlag::create(), reporter);
    const double took = seconds_since(start);
    if (!result) {
        fmt::print(stderr, "run_downloader failed: {}\n", result.error().describe());
        std::exit(1);
    }
    return took;
}

// Reads until end of file or a read error (got <= 0) and counts '\n' bytes chunk by chunk; a final
// line without a newline is not counted.
std::size_t drain(qorx::platform::UniqueFd fd) {
    std::vector<char> buffer(8192);
    std::size_t lines = 0;
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got <= 0) {
            return lines;
        }
        lines += static_cast<std::size_t>(std::count(buffer.begin(), buffer.begin() + got, '\n'));
    }
}

// The child's command line is "--impersonate chrome" followed by qorx::standin::fixed_arguments;
// both outputs are piped and the time runs from spawn until the child has exited.
double run_plain(const fs::path& downloads, const std::string& url) {
    qorx::platform::SpawnOptions options;
    options.program = QORX_STANDIN_PATH;
    options.arguments = {"--impersonate", "chrome"};
    for (auto& arg : qorx::standin::fixed_arguments(downloads, url)) {
        options.arguments.push_back(std::move(arg));
    }
    options.stdout_mode = qorx::platform::OutputMode::Pipe;
    options.stderr_mode = qorx::platform::OutputMode::Pipe;
    const auto start = Clock::now();
    auto child = qorx::platform::spawn(options);
    if (!child) {
        fmt::print(stderr, "spawn failed: {}\n", child.error().text());
        std::exit(1);
    }
    std::size_t err_lines = 0;
    // stderr is drained on its own thread while this one drains stdout, so the child cannot stall
    // on a full pipe that nobody is reading.
    std::thread err_reader(
        [&err_lines, fd = child->take_stderr()]() mutable { err_lines = drain(std::move(fd)); });
    const std::size_t out_lines = drain(child->take_stdout());
    err_reader.join();
    auto code = child->wait();
    const double took = seconds_since(start);
    // A plain run counts only when the child exited with 0 and wrote at least one line to either
    // pipe.
    if (!code || *code != 0 || out_lines + err_lines == 0) {
        fmt::print(stderr, "the plain run failed\n");
        std::exit(1);
    }
    return took;
}

// Sorts a copy; with the five rounds used here, index 5 / 2 = 2 is the third value, the true
// median, while an even count gives the upper of the two middle values.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void throughput(const fs::path& root, long lines) {
    const std::string url = fmt::format("https://standin.test/flood?lines={}", lines);
    std::vector<double> runner;
    std::vector<double> plain;
    // Alternate the two, so that a change in the machine's load hits both alike.
    for (int round = 0; round < 5; ++round) {
        plain.push_back(run_plain(root / "Downloads", url));
        runner.push_back(run_through_runner(url));
    }
    // Example: runner 1.10 s against plain 1.00 s prints a ratio of 1.10, the runner taking ten
    // percent longer.
    const double r = median(runner);
    const double p = median(plain);
    fmt::print(
        "throughput: {} lines, runner {:.3f} s ({:.0f} lines/s), plain drain {:.3f} s "
        "({:.0f} lines/s), ratio runner/plain {:.2f}\n",
        lines, r, static_cast<double>(lines) / r, p, static_cast<double>(lines) / p, r / p);
}

// `fetching` is atomic because the canceller thread polls it while reports arrive; it turns true
// at the first Status whose text is kStatusFetchingInfo.
class StageWatcher : public RunnerReporter {
  public:
    std::atomic<bool> fetching{false};
    void report(RunnerEvent event) override {
        if (auto* status = std::get_if<RunnerEvent::Status>(&event.value);
            status != nullptr && status->text == qorx::core::kStatusFetchingInfo) {
            fetching.store(true);
        }
    }
};

void cancel_latency(int runs) {
    std::vector<double> latencies;
    for (int i = 0; i < runs; ++i) {
        CancelFlag flag = CancelFlag::create();
        StageWatcher watcher;
        Clock::time_point cancelled_at;
        // The cancel lands at a different point of the 100 ms wait in each run.
        const auto offset = std::chrono::milliseconds(20 + (i * 37) % 100);
        // Polls each millisecond until the runner reports fetching info, waits the offset, then
        // stamps cancelled_at just before cancel, so the measured span starts at the cancel
        // itself.
        std::thread canceller([&] {
            while (!watcher.fetching.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::this_thread::sleep_for(offset);
            cancelled_at = Clock::now();
            flag.cancel();
        });
        auto result = qorx::core::run_downloader("https://standin.test/silent", flag, watcher);
        const auto returned_at = Clock::now();
        // The join comes before cancelled_at is read, because the canceller thread writes it.
        canceller.join();
        if (result || result.error().kind() != qorx::core::DownloadError::Kind::Cancelled) {
            fmt::print(stderr, "a cancel run did not end as cancelled\n");
            std::exit(1);
        }
        latencies.push_back(
            std::chrono::duration<double, std::milli>(returned_at - cancelled_at).count());
    }
    std::sort(latencies.begin(), latencies.end());
    const double lo = latencies.front();
    const double mid = latencies[latencies.size() / 2];
    const double hi = latencies.back();
    // Dividing by 100 gives each figure as a share of the 100 ms wait: a 50 ms latency prints
    // 0.50.
    fmt::print(
        "cancel latency: {} runs, min {:.1f} ms, median {:.1f} ms, max {:.1f} ms; "
        "against the 100 ms wait: {:.2f} / {:.2f} / {:.2f}\n",
        runs, lo, mid, hi, lo / 100, mid / 100, hi / 100);
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults are 200000 lines and 50 cancel runs; strtol turns an argument without leading
    // digits into 0.
    const long lines = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200000;
    const int runs = argc > 2 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 50;
    // Prepared once before both measurements, because setenv changes the environment of the whole
    // process, which every child inherits.
    const fs::path root = prepare_environment();
    throughput(root, lines);
    cancel_latency(runs);
    // The error_code overload keeps a failed clean-up from throwing, so it never changes the exit
    // status.
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
