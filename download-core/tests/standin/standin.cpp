// A stand-in for yt-dlp that tests run in its place. It accepts exactly the command line that the
// download runner builds and acts out the scenario named by the URL (the last argument):
//
//   https://standin.test/<scenario>[?key=value&key=value...]
//
// The URL may have white space around it or hyphens before it; the scenario is whatever follows
// "standin.test/" up to "?". Scenarios (keys in brackets, with their defaults):
//
//   ok                  extraction lines, three progress lines with totals, the file
//                       "<title>.<ext>" in the -P folder, exit 0 [title=Standin Video, ext=mp4,
//                       code=0]
//   max-downloads       like ok, then "[info] Maximum number of downloads reached, ..." and 101
//   no-file             success (exit 0) without writing any file
//   progress-totals     progress lines with exact totals, exit 0 (no file)
//   progress-estimate   progress lines with only an estimated total
//   progress-fragments  progress lines with fragment index and count
//   progress-nobasis    a progress line without total or fragments, then one with a total
//   progress-spaces     progress lines in the white-space form "<downloaded> <total> <elapsed>"
//   percents            one progress line per entry of [list=10,30,20] (total 100 bytes) and
//                       [elapsed=1], exit 0
//   exit                no output, exit [code=1]
//   http403, http404, http410, unsupported, js-challenge, other-error
//                       yt-dlp's error lines for each case on standard error, exit [code=1]
//   stderr-details      standard error "", "first", "", "second", exit 1
//   stderr-blank        standard error with blank lines only, exit 1
//   silent              writes nothing and waits until it is killed [line=<text> first, if given]
//   invalid-utf8        "before", a line that is not valid UTF-8, "after", then waits until killed
//   close-outputs       "closing", then closes standard output and standard error and waits until
//                       killed
//   long-line           one standard-output line of [bytes=20000] bytes, exit 0
//   line-ends           "crlf" CRLF, "lf" LF, an empty line, "two-cr" CR CR LF, "bare-cr" CR at
//                       the end of the output without LF, exit 0
//   flood               [lines=1000] ordinary lines as fast as it can, [stream=stdout], exit 0
//   slow                [steps=5] progress lines spaced over [ms=1500] milliseconds, then the
//                       file and exit 0 [title, ext as for ok]
//   script/<step>/...   the steps in order: out=<text>, err=<text>, sleep=<ms>, file=<name>,
//                       hang, exit=<code> (texts percent-decoded); ends with exit 0
//
// With [helper=1] in the query, any scenario first starts a helper process, as yt-dlp starts
// ffmpeg: a child of the stand-in that holds both output pipes and waits until it is killed. The
// stand-in then writes "[standin] helper started" before the scenario begins. Two other values
// start the same helper, which then leaves the stand-in's reach in one of two ways:
//
//   helper=session      the helper calls setsid(): a session and a group of its own, out of reach
//                       of a signal to the stand-in's group, still holding the pipes
//   helper=other-group  the helper gets a group of its own, and the stand-in itself moves into
//                       that group, leaving the group it was started in empty
//
// A command line that differs from the runner's gives one line on standard error naming the first
// mismatch and exit code 90; an unknown scenario gives exit code 91.
//
// When QORX_STANDIN_ARGS_FILE is set, the whole command line (argv[0] included) is written there,
// each argument followed by a NUL byte. When QORX_STANDIN_PID_FILE is set, the process id is
// written there in decimal. Both are written before the scenario begins. When
// QORX_STANDIN_HELPER_PID_FILE is set, a helper's process id is written there in the same way.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr int kArgumentMismatchCode = 90;
constexpr int kUnknownScenarioCode = 91;
constexpr int kWriteFailedCode = 92;

constexpr std::string_view kProgressTemplate =
    "download:%(progress.downloaded_bytes)s|%(progress.total_bytes)s|"
    "%(progress.total_bytes_estimate)s|%(progress.fragment_index)s|%(progress.fragment_count)s|"
    "%(progress.elapsed)s";

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t done = ::write(fd, bytes.data(), bytes.size());
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The reader is gone; a real yt-dlp would die of the broken pipe as well.
            std::_Exit(kWriteFailedCode);
        }
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
}

void out(std::string_view line) {
    write_all(1, std::string(line) + "\n");
}
void err(std::string_view line) {
    write_all(2, std::string(line) + "\n");
}

[[noreturn]] void hang() {
    for (;;) {
        ::pause();
    }
}

void sleep_ms(long ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

struct CommandLine {
    std::string output_dir;
    std::string url;
};

[[noreturn]] void mismatch(std::size_t index, std::string_view expected, std::string_view got) {
    err("standin: argument " + std::to_string(index) + ": expected " + std::string(expected) +
        ", got " + std::string(got));
    std::_Exit(kArgumentMismatchCode);
}

std::string quoted(std::string_view text) {
    std::string result;
    result.reserve(text.size() + 2);
    result.push_back('"');
    result.append(text);
    result.push_back('"');
    return result;
}

// Checks the command line against the runner's and returns the two values that vary.
CommandLine check_arguments(const std::vector<std::string>& args) {
    std::size_t at = 1;
    auto next = [&](std::string_view what) -> const std::string& {
        if (at >= args.size()) {
            mismatch(at, what, "the end of the command line");
        }
        return args[at++];
    };
    auto expect = [&](std::string_view wanted) {
        const std::string& got = next(quoted(wanted));
        if (got != wanted) {
            mismatch(at - 1, quoted(wanted), quoted(got));
        }
    };
    auto optional_pair = [&](std::string_view option) {
        if (at < args.size() && args[at] == option) {
            ++at;
            if (next("a value for " + std::string(option)).empty()) {
                mismatch(at - 1, "a non-empty value for " + std::string(option), "\"\"");
            }
        }
    };

    optional_pair("--proxy");
    expect("--impersonate");
    expect("chrome");
    optional_pair("--cookies-from-browser");
    optional_pair("--js-runtimes");
    for (std::string_view fixed : {"--newline", "--progress-template"}) {
        expect(fixed);
    }
    expect(kProgressTemplate);
    for (std::string_view fixed :
         {"--progress-delta", "1", "--http-chunk-size", "10M", "--concurrent-fragments", "4", "-f",
          "b", "-o", "%(title)s.%(ext)s", "-P"}) {
        expect(fixed);
    }
    CommandLine line;
    line.output_dir = next("the output folder");
    if (line.output_dir.empty() || line.output_dir.front() != '/') {
        mismatch(at - 1, "an absolute output folder", quoted(line.output_dir));
    }
    expect("--max-downloads");
    expect("1");
    expect("--");
    line.url = next("the URL");
    if (at != args.size()) {
        mismatch(at, "the end of the command line", quoted(args[at]));
    }
    return line;
}

std::string percent_decode(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(text[i + 1]) &&
            std::isxdigit(text[i + 2])) {
            const std::string hex(text.substr(i + 1, 2));
            decoded.push_back(static_cast<char>(std::strtol(hex.c_str(), nullptr, 16)));
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

struct Scenario {
    CommandLine command;
    std::string path;  // after "standin.test/", before "?"
    std::map<std::string, std::string, std::less<>> params;

    std::string param(std::string_view key, std::string_view fallback) const {
        auto found = params.find(key);
        return found == params.end() ? std::string(fallback) : found->second;
    }
    long number(std::string_view key, long fallback) const {
        auto found = params.find(key);
        return found == params.end() ? fallback : std::strtol(found->second.c_str(), nullptr, 10);
    }
    std::string file_name() const {
        return param("title", "Standin Video") + "." + param("ext", "mp4");
    }
};

void write_file(const std::string& dir, const std::string& name) {
    const std::string path = dir + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        err("ERROR: unable to open for writing: " + path);
        std::_Exit(1);
    }
    write_all(fd, "standin video bytes\n");
    ::close(fd);
}

void extraction_lines(const Scenario& s) {
    out("[generic] Extracting URL: " + s.command.url);
    out("[generic] standin: Downloading webpage");
    out("[info] standin: Downloading 1 format(s): b");
    out("[download] Destination: " + s.command.output_dir + "/" + s.file_name());
}

[[noreturn]] void finish(int code) {
    std::_Exit(code);
}

void success(const Scenario& s) {
    extraction_lines(s);
    out("1024|31457280|NA|NA|NA|0.006108283996582031");
    out("15728640|31457280|NA|NA|NA|1.5");
    out("31457280|31457280|NA|NA|NA|3");
    write_file(s.command.output_dir, s.file_name());
    out("[download] 100% of   30.00MiB in 00:00:03 at 10.00MiB/s");
}

void error_lines(const Scenario& s, std::initializer_list<std::string_view> lines) {
    out("[generic] Extracting URL: " + s.command.url);
    for (std::string_view line : lines) {
        err(line);
    }
    finish(static_cast<int>(s.number("code", 1)));
}

void run_script(const Scenario& s) {
    std::string_view rest = s.path;
    rest.remove_prefix(std::min(rest.size(), std::string_view("script").size()));
    while (!rest.empty()) {
        if (rest.front() == '/') {
            rest.remove_prefix(1);
            continue;
        }
        std::size_t slash = rest.find('/');
        std::string_view step = rest.substr(0, slash);
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash);
        std::size_t eq = step.find('=');
        std::string_view verb = step.substr(0, eq);
        std::string value = eq == std::string_view::npos ? "" : percent_decode(step.substr(eq + 1));
        if (verb == "out") {
            out(value);
        } else if (verb == "err") {
            err(value);
        } else if (verb == "sleep") {
            sleep_ms(std::strtol(value.c_str(), nullptr, 10));
        } else if (verb == "file") {
            write_file(s.command.output_dir, value);
        } else if (verb == "hang") {
            hang();
        } else if (verb == "exit") {
            finish(static_cast<int>(std::strtol(value.c_str(), nullptr, 10)));
        } else {
            err("standin: unknown script step: " + std::string(step));
            finish(kUnknownScenarioCode);
        }
    }
    finish(0);
}

using Action = std::function<void(const Scenario&)>;

const std::map<std::string, Action, std::less<>>& scenarios() {
    static const std::map<std::string, Action, std::less<>> table = {
        {"ok",
         [](const Scenario& s) {
             success(s);
             finish(static_cast<int>(s.number("code", 0)));
         }},
        {"max-downloads",
         [](const Scenario& s) {
             success(s);
             out("[info] Maximum number of downloads reached, stopping due to --max-downloads");
             finish(101);
         }},
        {"no-file",
         [](const Scenario& s) {
             extraction_lines(s);
             finish(0);
         }},
        {"progress-totals",
         [](const Scenario&) {
             out("1048576|52428800|NA|NA|NA|2.5");
             out("26214400|52428800|NA|NA|NA|5");
             finish(0);
         }},
        {"progress-estimate",
         [](const Scenario&) {
             out("500|NA|1000|NA|NA|1");
             out("750|NA|1000|NA|NA|2");
             finish(0);
         }},
        {"progress-fragments",
         [](const Scenario&) {
             out("1000|NA|50000|3|10|6");
             out("2000|NA|50000|5|10|8");
             finish(0);
         }},
        {"progress-nobasis",
         [](const Scenario&) {
             out("500|NA|NA|NA|NA|1");
             out("500|1000|NA|NA|NA|1");
             finish(0);
         }},
        {"progress-spaces",
         [](const Scenario&) {
             out("100 200 4");
             out("150 200 5");
             finish(0);
         }},
        {"percents",
         [](const Scenario& s) {
             std::string list = s.param("list", "10,30,20");
             const std::string elapsed = s.param("elapsed", "1");
             std::size_t start = 0;
             while (start <= list.size()) {
                 std::size_t comma = list.find(',', start);
                 std::string value = list.substr(
                     start, comma == std::string::npos ? std::string::npos : comma - start);
                 out(value + "|100|NA|NA|NA|" + elapsed);
                 if (comma == std::string::npos) {
                     break;
                 }
                 start = comma + 1;
             }
             finish(0);
         }},
        {"exit", [](const Scenario& s) { finish(static_cast<int>(s.number("code", 1))); }},
        {"http403",
         [](const Scenario& s) {
             error_lines(s, {"ERROR: [generic] forbidden: Unable to download webpage: HTTP Error "
                             "403: Forbidden (caused by <HTTPError 403: Forbidden>)"});
         }},
        {"http404",
         [](const Scenario& s) {
             error_lines(s, {"ERROR: [generic] missing: Unable to download webpage: HTTP Error "
                             "404: Not Found (caused by <HTTPError 404: Not Found>)"});
         }},
        {"http410",
         [](const Scenario& s) {
             error_lines(s, {"ERROR: [generic] gone: Unable to download webpage: HTTP Error 410: "
                             "Gone (caused by <HTTPError 410: Gone>)"});
         }},
        {"unsupported",
         [](const Scenario& s) { error_lines(s, {"ERROR: Unsupported URL: " + s.command.url}); }},
        {"js-challenge",
         [](const Scenario& s) {
             error_lines(s, {"WARNING: [youtube] standin: n challenge solving failed: Some "
                             "formats may be missing.",
                             "ERROR: [youtube] standin: Requested format is not available. Only "
                             "images are available for download. Use --list-formats to see them"});
         }},
        {"other-error",
         [](const Scenario& s) {
             error_lines(s, {"ERROR: [generic] standin: Unable to extract title; please report "
                             "this issue on the tracker"});
         }},
        {"stderr-details",
         [](const Scenario&) {
             err("");
             err("first");
             err("");
             err("second");
             finish(1);
         }},
        {"stderr-blank",
         [](const Scenario&) {
             err("");
             err("   ");
             err("");
             finish(1);
         }},
        {"silent",
         [](const Scenario& s) {
             if (auto line = s.param("line", ""); !line.empty()) {
                 out(line);
             }
             hang();
         }},
        {"invalid-utf8",
         [](const Scenario&) {
             out("before");
             write_all(1, "bad \xff\xfe line\n");
             out("after");
             hang();
         }},
        {"close-outputs",
         [](const Scenario&) {
             out("closing");
             ::close(1);
             ::close(2);
             hang();
         }},
        {"long-line",
         [](const Scenario& s) {
             out(std::string(static_cast<std::size_t>(s.number("bytes", 20000)), 'x'));
             finish(0);
         }},
        {"line-ends",
         [](const Scenario&) {
             write_all(1, "crlf\r\nlf\n\ntwo-cr\r\r\nbare-cr\r");
             finish(0);
         }},
        {"flood",
         [](const Scenario& s) {
             const int fd = s.param("stream", "stdout") == "stderr" ? 2 : 1;
             const long lines = s.number("lines", 1000);
             for (long i = 0; i < lines; ++i) {
                 write_all(fd, "[download] standin flood line " + std::to_string(i) + "\n");
             }
             finish(0);
         }},
        {"slow",
         [](const Scenario& s) {
             extraction_lines(s);
             const long steps = std::max(1L, s.number("steps", 5));
             const long ms = s.number("ms", 1500);
             for (long i = 1; i <= steps; ++i) {
                 sleep_ms(ms / steps);
                 out(std::to_string(i * 1000) + "|" + std::to_string(steps * 1000) + "|NA|NA|NA|" +
                     std::to_string(static_cast<double>(i * ms / steps) / 1000.0));
             }
             write_file(s.command.output_dir, s.file_name());
             finish(0);
         }},
        {"script", run_script},
    };
    return table;
}

Scenario parse_scenario(CommandLine command) {
    Scenario s;
    constexpr std::string_view kHost = "standin.test/";
    std::string_view url = command.url;
    std::size_t host = url.find(kHost);
    if (host != std::string_view::npos) {
        url.remove_prefix(host + kHost.size());
        while (!url.empty() && (url.back() == ' ' || url.back() == '\t' || url.back() == '\n')) {
            url.remove_suffix(1);
        }
        std::size_t query = url.find('?');
        s.path = std::string(url.substr(0, query));
        std::string_view rest =
            query == std::string_view::npos ? std::string_view() : url.substr(query + 1);
        while (!rest.empty()) {
            std::size_t amp = rest.find('&');
            std::string_view pair = rest.substr(0, amp);
            std::size_t eq = pair.find('=');
            s.params[std::string(pair.substr(0, eq))] =
                eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
            rest.remove_prefix(amp == std::string_view::npos ? rest.size() : amp + 1);
        }
    }
    s.command = std::move(command);
    return s;
}

void write_side_file(const char* variable, std::string_view bytes) {
    const char* path = std::getenv(variable);
    if (path == nullptr || *path == '\0') {
        return;
    }
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        err(std::string("standin: cannot write ") + path);
        std::_Exit(kWriteFailedCode);
    }
    write_all(fd, bytes);
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    std::string joined;
    for (const auto& arg : args) {
        joined += arg;
        joined.push_back('\0');
    }
    write_side_file("QORX_STANDIN_ARGS_FILE", joined);
    write_side_file("QORX_STANDIN_PID_FILE", std::to_string(::getpid()));

    Scenario scenario = parse_scenario(check_arguments(args));
    std::string_view name = scenario.path;
    name = name.substr(0, name.find('/'));
    auto found = scenarios().find(name);
    if (found == scenarios().end()) {
        err("standin: unknown scenario: " + scenario.command.url);
        return kUnknownScenarioCode;
    }
    if (scenario.params.contains("helper")) {
        const std::string mode = scenario.param("helper", "1");
        const pid_t helper = ::fork();
        if (helper < 0) {
            err("standin: cannot start the helper");
            return kWriteFailedCode;
        }
        if (helper == 0) {
            if (mode == "session" && ::setsid() < 0) {
                std::_Exit(kWriteFailedCode);
            }
            hang();
        }
        // Both calls come from the stand-in, so that the group exists before it is joined.
        if (mode == "other-group" &&
            (::setpgid(helper, helper) != 0 || ::setpgid(0, helper) != 0)) {
            err("standin: cannot move into the helper's group");
            return kWriteFailedCode;
        }
        // The helper is reported only once it has left, so that nothing can still reach it.
        while (mode == "session" && ::getsid(helper) != helper) {
            sleep_ms(1);
        }
        write_side_file("QORX_STANDIN_HELPER_PID_FILE", std::to_string(helper));
        out("[standin] helper started");
    }
    found->second(scenario);
    return 0;
}
