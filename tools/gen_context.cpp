// Turns the build-time configuration (desktop-app/config/) into generated C++: the function that
// builds the application context, and the desktop entry that is installed with the program.
//
//   qorx_gen_context --config application.json --permissions permissions.json
//                    --base DIR --package NAME --out FILE.cpp [--desktop-entry FILE]
//
// DIR is the folder the configuration's relative paths (the icons) start from. A malformed value
// stops the build with a message naming the file, the key and what was expected.

#include <fmt/core.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "context/configuration.hpp"
#include "context/context_source.hpp"
#include "context/desktop_entry.hpp"
#include "tool_support.hpp"

// The generator's fuzz target includes this file, renaming main, and uses these names.
namespace fs = std::filesystem;
using nlohmann::json;
using namespace qorx::shell;
using namespace qorx::tools;

int main(int argc, char** argv) {
    auto parsed =
        parse_options(argc, argv, {"--config", "--permissions", "--base", "--package", "--out"});
    if (!parsed) {
        fmt::print(stderr,
                   "usage: {} --config FILE --permissions FILE --base DIR --package NAME "
                   "--out FILE.cpp [--desktop-entry FILE]\n",
                   argv[0]);
        return 2;
    }
    Options& options = *parsed;
    auto config =
        read_configuration(options["--config"], options["--permissions"], options["--base"]);
    if (!config) {
        fmt::print(stderr, "qorx_gen_context: {}\n", config.error());
        return 1;
    }
    if (auto written = write_file(options["--out"], generate_source(*config, options["--package"]));
        !written) {
        fmt::print(stderr, "qorx_gen_context: {}\n", written.error());
        return 1;
    }
    if (options.contains("--desktop-entry")) {
        if (auto written = write_file(options["--desktop-entry"],
                                      generate_desktop_entry(*config, options["--package"]));
            !written) {
            fmt::print(stderr, "qorx_gen_context: {}\n", written.error());
            return 1;
        }
    }
    return 0;
}
