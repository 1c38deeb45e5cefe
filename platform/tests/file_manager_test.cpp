#include "platform/file_manager.hpp"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "platform/line_reader.hpp"
#include "platform/process.hpp"
#include "qorx_testing/hung_mount.hpp"
#include "qorx_testing/test_support.hpp"

namespace qorx::platform {
namespace {

namespace fs = std::filesystem;
using qorx::testing::read_file;
using qorx::testing::ScopedEnv;
using qorx::testing::TempDir;

constexpr auto kRevealLimit = std::chrono::seconds(3);

const fs::path kStandinService = fs::path(__FILE__).parent_path() / "file_manager_standin.py";

// A helper process whose first line of standard output the test waits for; killed at the end.
class Helper {
  public:
    Helper(std::string program, std::vector<std::string> arguments) {
        SpawnOptions options;
        options.program = std::move(program);
        options.arguments = std::move(arguments);
        options.stdin_mode = InputMode::Empty;
        options.stdout_mode = OutputMode::Pipe;
        auto child = spawn(options);
        if (!child) {
            ADD_FAILURE() << options.program << ": " << child.error().text();
            return;
        }
        child_.emplace(std::move(*child));
        // The reader stays open so that the helper never writes into a closed pipe.
        output_ = std::make_unique<LineReader>(child_->take_stdout());
        ReadLineResult first = output_->read_line();
        if (auto* line = std::get_if<std::string>(&first)) {
            first_line_ = strip_line_end(*line);
        }
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    ~Helper() {
        if (child_) {
            (void)child_->kill();
            (void)child_->wait();
        }
    }
    const std::string& first_line() const { return first_line_; }
    pid_t pid() const { return child_ ? child_->pid() : -1; }

  private:
    std::optional<Child> child_;
    std::unique_ptr<LineReader> output_;
    std::string first_line_;
};

// A fresh folder, a private session bus (when asked for), and a stand-in xdg-open on PATH that
// records its arguments and exits with the code the test chooses.
class ShowInFileManager : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "Видео и музыка");
        std::ofstream(root_ / "Видео и музыка" / "клип #1.mp4") << "x";
        env_.set("PATH", (root_ / "bin").string());
        // Without a bus of its own a test must never reach the machine's session bus.
        env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string());
    }

    // The helpers stop before the environment is put back and the folder goes.
    void TearDown() override {
        service_.reset();
        bus_.reset();
    }

    void start_bus() {
        bus_ = std::make_unique<Helper>(
            "/usr/bin/dbus-daemon",
            std::vector<std::string>{"--session", "--nofork", "--print-address=1"});
        ASSERT_FALSE(bus_->first_line().empty());
        env_.set("DBUS_SESSION_BUS_ADDRESS", bus_->first_line());
    }

    // `mode`: "" answers every call, "fail" with an error, "silent" never.
    void start_service(const std::string& mode = "") {
        std::vector<std::string> arguments{kStandinService.string(), service_record().string()};
        if (!mode.empty()) {
            arguments.push_back(mode);
        }
        service_ = std::make_unique<Helper>("/usr/bin/python3", std::move(arguments));
        ASSERT_EQ(service_->first_line(), "ready");
    }

    void install_xdg_open(int exit_code) {
        const fs::path script = root_ / "bin" / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '"
                              << xdg_record().string() << "'\nexit " << exit_code << "\n";
        fs::permissions(script, fs::perms::owner_all);
    }

    // An xdg-open that records its arguments and its pid, then runs on as a file manager would.
    void install_lasting_xdg_open() {
        const fs::path script = root_ / "bin" / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '"
                              << xdg_record().string() << "'\necho $$ > '"
                              << (root_ / "xdg-open.pid").string() << "'\nexec /bin/sleep 20\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    pid_t lasting_xdg_open_pid() const {
        std::ifstream in(root_ / "xdg-open.pid");
        pid_t pid = -1;
        in >> pid;
        return pid;
    }

    // The reveal with the 3 s that the program gives it.
    static std::expected<void, FileManagerError> show(const fs::path& item) {
        return show_in_file_manager(item, std::chrono::steady_clock::now() + kRevealLimit);
    }

    fs::path item() const { return root_ / "Видео и музыка" / "клип #1.mp4"; }
    fs::path service_record() const { return root_ / "service-calls"; }
    fs::path xdg_record() const { return root_ / "xdg-open-calls"; }

    TempDir dir_;
    ScopedEnv env_;
    const fs::path root_ = dir_.path();
    std::unique_ptr<Helper> bus_;
    std::unique_ptr<Helper> service_;
};

TEST_F(ShowInFileManager, AsksTheBusServiceToShowTheItemsUri) {
    start_bus();
    start_service();
    install_xdg_open(0);

    ASSERT_TRUE(show(item()));
    // The URI is percent-encoded; the startup id is empty.
    const std::string expected_uri =
        "file://" + root_.string() +
        "/%D0%92%D0%B8%D0%B4%D0%B5%D0%BE%20%D0%B8%20%D0%BC%D1%83%D0%B7%D1%8B%D0%BA%D0%B0/"
        "%D0%BA%D0%BB%D0%B8%D0%BF%20%231.mp4";
    EXPECT_EQ(read_file(service_record()), expected_uri + " \n");
    EXPECT_FALSE(fs::exists(xdg_record()));
}

TEST_F(ShowInFileManager, PassesTheServicesErrorOnWithoutFallingBack) {
    start_bus();
    start_service("fail");
    install_xdg_open(0);

    auto shown = show(item());
    ASSERT_FALSE(shown);
    ASSERT_TRUE(std::holds_alternative<FileManagerCallFailed>(shown.error()));
    EXPECT_EQ(file_manager_error_text(shown.error()), "stand-in refused to show");
    EXPECT_FALSE(fs::exists(xdg_record()));
}

struct FallbackCase {
    const char* name;
    bool with_bus;
    const char* item;  // relative to the test's folder
    int exit_code;
    const char* folder;  // what xdg-open must receive, relative to the test's folder ("": itself)

    // ctest shows the case by its name rather than by its bytes.
    friend void PrintTo(const FallbackCase& c, std::ostream* out) { *out << c.name; }
};

class ShowInFileManagerFallback : public ShowInFileManager,
                                  public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(ShowInFileManagerFallback, RunsXdgOpenOnTheContainingFolder) {
    const auto& c = GetParam();
    if (c.with_bus) {
        start_bus();
    }
    install_xdg_open(c.exit_code);

    auto shown = show(root_ / c.item);
    if (c.exit_code == 0) {
        EXPECT_TRUE(shown);
    } else {
        ASSERT_FALSE(shown);
        ASSERT_TRUE(std::holds_alternative<FileManagerExited>(shown.error()));
        EXPECT_EQ(std::get<FileManagerExited>(shown.error()).code, c.exit_code);
    }
    const fs::path folder = std::string_view(c.folder).empty() ? root_ : root_ / c.folder;
    EXPECT_EQ(read_file(xdg_record()), "1\n" + folder.string() + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShowInFileManagerFallback,
    ::testing::Values(
        FallbackCase{"BusWithoutServiceExit0", true, "Видео и музыка/клип #1.mp4", 0,
                     "Видео и музыка"},
        FallbackCase{"NoBusExit1", false, "Видео и музыка/клип #1.mp4", 1, "Видео и музыка"},
        FallbackCase{"FolderWithTrailingSlashGivesItsParent", false, "Видео и музыка/", 0, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// How long a reveal took. Generous against the 3 s that it is meant to take at most: what these
// tests catch is a reveal that waits for the bus or for xdg-open for as long as they take.
constexpr auto kRevealBound = std::chrono::seconds(6);

template <typename Body>
std::chrono::steady_clock::duration time_of(Body body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::steady_clock::now() - start;
}

TEST_F(ShowInFileManager, AStoppedBusCountsAsNoServiceWithinTheLimit) {
    start_bus();
    start_service();
    install_xdg_open(0);
    // A stopped bus daemon still accepts connections, but never answers on them.
    ASSERT_EQ(::kill(bus_->pid(), SIGSTOP), 0);
    // Lets a reveal that would wait for ever go on, so that it fails rather than hang the test.
    std::atomic<bool> returned{false};
    std::thread resume([&returned, pid = bus_->pid()] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!returned && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, SIGCONT);
    });
    std::expected<void, FileManagerError> shown;
    const auto took = time_of([&] { shown = show(item()); });
    returned = true;
    resume.join();
    EXPECT_TRUE(shown);
    EXPECT_LT(took, kRevealBound);
    EXPECT_EQ(read_file(xdg_record()), "1\n" + item().parent_path().string() + "\n");
}

TEST_F(ShowInFileManager, AServiceThatNeverAnswersCountsAsNoServiceWithinTheLimit) {
    start_bus();
    start_service("silent");
    install_xdg_open(0);
    std::expected<void, FileManagerError> shown;
    const auto took = time_of([&] { shown = show(item()); });
    EXPECT_TRUE(shown);
    EXPECT_LT(took, kRevealBound);
    EXPECT_FALSE(read_file(service_record()).empty()) << "the service was asked";
    EXPECT_EQ(read_file(xdg_record()), "1\n" + item().parent_path().string() + "\n");
}

TEST_F(ShowInFileManager, AnXdgOpenStillRunningAtTheLimitIsLeftRunningAndSucceeds) {
    install_lasting_xdg_open();
    std::expected<void, FileManagerError> shown;
    const auto took = time_of([&] { shown = show(item()); });
    EXPECT_TRUE(shown);
    EXPECT_LT(took, kRevealBound);
    const pid_t pid = lasting_xdg_open_pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), 0) << "xdg-open was left running";
    ::kill(pid, SIGKILL);
}

TEST_F(ShowInFileManager, AHungFolderOnPathHoldsTheRevealNoLongerThanItsDeadline) {
    qorx::testing::HungMount hung(std::chrono::seconds(15));
    if (!hung.unavailable().empty()) {
        GTEST_SKIP() << hung.unavailable();
    }
    install_xdg_open(0);
    // Looking for xdg-open in the first folder hangs, as on a stale network mount.
    env_.set("PATH", hung.path().string() + ":" + (root_ / "bin").string());
    std::expected<void, FileManagerError> shown;
    const auto took = time_of([&] { shown = show(item()); });
    EXPECT_TRUE(shown) << "an xdg-open not started by the deadline is left to start";
    EXPECT_LT(took, kRevealBound);

    // Let go, the search goes on to the next folder, and xdg-open shows the folder after all.
    hung.release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (read_file(xdg_record()).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(read_file(xdg_record()), "1\n" + item().parent_path().string() + "\n");
}

TEST_F(ShowInFileManager, RefusesAPathWithANulByteWithoutShowingAnything) {
    install_xdg_open(0);
    auto shown = show(item().native() + std::string(1, '\0') + "/other");
    ASSERT_FALSE(shown);
    ASSERT_TRUE(std::holds_alternative<FileManagerNotStarted>(shown.error()));
    EXPECT_EQ(file_manager_error_text(shown.error()), "Invalid argument (os error 22)");
    EXPECT_FALSE(fs::exists(xdg_record()));
}

TEST_F(ShowInFileManager, ReportsAnXdgOpenThatCannotBeStarted) {
    auto shown = show(item());
    ASSERT_FALSE(shown);
    ASSERT_TRUE(std::holds_alternative<FileManagerNotStarted>(shown.error()));
    EXPECT_EQ(file_manager_error_text(shown.error()), "program not found");
}

}  // namespace
}  // namespace qorx::platform
