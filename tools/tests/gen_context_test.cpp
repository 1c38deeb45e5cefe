// The configuration generator run on the program's own configuration and on broken copies of it:
// every malformed value stops the build with a message that names where it is.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::string_literals;

// The folder holding config/application.json and config/permissions.json. It is also passed as
// --base, so the configuration's relative icon paths resolve against it.
const fs::path kDesktopApp = QORX_DESKTOP_APP_DIR;

// json::parse throws on a file that is missing or not JSON, so a broken configuration file fails
// the test before the generator ever runs.
json load(const fs::path& path) {
    std::ifstream in(path);
    return json::parse(in);
}

// Reads the bytes unchanged; a file that cannot be opened reads as empty text.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Each test gets a fresh folder from mkdtemp and loses it with everything the runs wrote, so no
// test sees another test's output.
class Generator : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qorx-gen-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array and not a
        // string literal; a null return ends the test before dir_ is set.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // status is the generator's exit code (0 success, 1 a refused configuration, 2 options it
    // could not use) or -1 when the process did not exit normally; errors is everything it wrote
    // to standard error.
    struct Run {
        int status;
        std::string errors;
    };

    // Writes the two files and runs the generator on them.
    Run generate(const std::string& application, const json& permissions) {
        // Parsed permissions are written indented by two spaces. The string overload below takes
        // text as it is, for files a json value cannot express, such as a key given twice or text
        // that is not JSON.
        return generate(application, permissions.dump(2));
    }
    Run generate(const std::string& application, const std::string& permissions) {
        // Each temporary ofstream closes at the end of its statement, so both files are complete
        // on disk before the generator starts.
        std::ofstream(dir_ / "application.json") << application;
        std::ofstream(dir_ / "permissions.json") << permissions;
        const std::string command = fmt_command();
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(dir_ / "errors.txt")};
    }

    // std::system hands this line to the shell: single quotes keep each path one word, and 2>
    // sends the messages to errors.txt for read_text to collect. The desktop entry is always
    // requested, so every run also produces that output.
    std::string fmt_command() const {
        return std::string("'") + QORX_GEN_CONTEXT + "' --config '" +
               (dir_ / "application.json").string() + "' --permissions '" +
               (dir_ / "permissions.json").string() + "' --base '" + kDesktopApp.string() +
               "' --package qorx --out '" + (dir_ / "context.cpp").string() +
               "' --desktop-entry '" + (dir_ / "entry.desktop").string() + "' 2>'" +
               (dir_ / "errors.txt").string() + "'";
    }

    fs::path dir_;
};

// The checked-in configuration, reparsed and dumped compactly, must pass, and both outputs must
// hold what they are checked for.
TEST_F(Generator, AcceptsTheProgramsConfiguration) {
    const Run run = generate(load(kDesktopApp / "config/application.json").dump(),
                             load(kDesktopApp / "config/permissions.json"));
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::string source = read_text(dir_ / "context.cpp");
    EXPECT_NE(source.find("generate_app_context(shell::AssetTable table)"), std::string::npos);
    const std::string entry = read_text(dir_ / "entry.desktop");
    // Each expected line ends in a line feed, so a value that merely begins the same way does not
    // match.
    for (const char* line : {"Name=Кромлет\n", "X-AppVersion=0.3.0\n", "Exec=qorx\n",
                             "Icon=com.dolmaris.qorx\n", "Type=Application\n"}) {
        EXPECT_NE(entry.find(line), std::string::npos) << line;
    }
}

TEST_F(Generator, NamesEachMalformedValue) {
    struct Case {
        const char* name;
        std::function<void(json& app, json& permissions)> change;
        const char* message;
    };
    // Each case spoils one value in fresh copies of the two files and gives part of the expected
    // message. The match is by substring, so a short message such as "windows" checks only where
    // the error is reported. Strings built with the s suffix keep their NUL and what follows it,
    // which a plain literal would cut off. The appended icon and permission land at indexes 5 and
    // 3 only while the configuration lists five icons and three permissions.
    const Case cases[] = {
        {"short version", [](json& a, json&) { a["identity"]["version"] = "0.3"; },
         "application.json: identity.version: \"0.3\" is not a semantic version"},
        {"version with a leading zero", [](json& a, json&) { a["identity"]["version"] = "0.03.0"; },
         "identity.version"},
        {"identifier", [](json& a, json&) { a["identity"]["identifier"] = "qorx"; },
         "identity.identifier: \"qorx\" is not in reverse-domain form"},
        {"empty product name", [](json& a, json&) { a["identity"]["productName"] = ""; },
         "identity.productName: expected text that is not empty"},
        {"missing maker", [](json& a, json&) { a["identity"].erase("maker"); },
         "identity: missing key \"maker\""},
        {"identity that is not an object", [](json& a, json&) { a["identity"] = 5; },
         "application.json: identity: expected an object, got number"},
        {"capability that is not an object", [](json&, json& p) { p["capability"] = "all"; },
         "permissions.json: capability: expected an object, got string"},
        {"address", [](json& a, json&) { a["page"]["developmentAddress"] = "localhost:5173"; },
         "page.developmentAddress"},
        {"negative width", [](json& a, json&) { a["windows"][0]["width"] = -5; },
         "windows[0].width: expected a number of pixels"},
        {"width as text", [](json& a, json&) { a["windows"][0]["width"] = "720"; },
         "windows[0].width"},
        {"minimum above size", [](json& a, json&) { a["windows"][0]["minWidth"] = 900; },
         "windows[0]: the minimum size is larger than the size"},
        {"flag as text", [](json& a, json&) { a["windows"][0]["maximized"] = "yes"; },
         "windows[0].maximized: expected true or false, got string"},
        {"misspelt key", [](json& a, json&) { a["windows"][0]["lable"] = "main"; },
         "windows[0]: unknown key \"lable\""},
        {"label with a space", [](json& a, json&) { a["windows"][0]["label"] = "main window"; },
         "windows[0].label"},
        {"two windows of one label",
         [](json& a, json&) { a["windows"].push_back(a["windows"][0]); },
         "windows[1]: a second window \"main\""},
        {"no windows", [](json& a, json&) { a["windows"] = json::array(); }, "windows"},
        {"missing icon", [](json& a, json&) { a["icons"].push_back("icons/none.png"); },
         "icons[5]: "},
        {"no 32 pixel icon",
         [](json& a, json&) { a["icons"] = json::array({"icons/128x128.png"}); },
         "icons: lists no 32 by 32 PNG"},
        {"unknown permission",
         [](json&, json& p) { p["capability"]["permissions"].push_back("allow-stop-download"); },
         "permissions.json: capability.permissions: no manifest declares the permission "
         "\"allow-stop-download\""},
        {"shell command in an own permission",
         [](json&, json& p) { p["permissions"][0]["commands"].push_back("event_listen"); },
         "permissions[0].commands: \"event_listen\" is one of the shell's own commands"},
        {"two permissions of one name",
         [](json&, json& p) { p["permissions"].push_back(p["permissions"][0]); },
         "permissions[3]: a second permission \"allow-cancel-download\""},
        {"remote origin", [](json&, json& p) { p["capability"]["origin"] = "remote"; },
         "capability.origin: expected \"local\""},
        {"product name with a line feed",
         [](json& a, json&) { a["identity"]["productName"] = "Кромлет\nExec=/bin/false"; },
         "application.json: identity.productName: expected text without control characters"},
        {"product name with a carriage return",
         [](json& a, json&) { a["identity"]["productName"] = "Кромлет\r"; },
         "identity.productName: expected text without control characters"},
        {"position far to the right",
         [](json& a, json&) {
             // Both coordinates are set because read_window refuses an x without a y, so this
             // failure comes from the range of x; the message also shows how 1e300 is printed.
             a["windows"][0]["x"] = 1e300;
             a["windows"][0]["y"] = 0;
         },
         "windows[0].x: expected a number from -32768 to 32767, got 1e+300"},
        {"position far above",
         [](json& a, json&) {
             // Here y carries the value out of range and x a valid 0, so the message must name y.
             a["windows"][0]["x"] = 0;
             a["windows"][0]["y"] = -1e300;
         },
         "windows[0].y: expected a number from -32768 to 32767"},
        {"position just outside",
         [](json& a, json&) {
             // 32768 is one past the largest position, 32767, so the test shows that the bound is
             // not off by one.
             a["windows"][0]["x"] = 32768;
             a["windows"][0]["y"] = 0;
         },
         "windows[0].x"},
        {"window the capability does not name",
         [](json& a, json&) {
             // The copy gets a new label so it is not refused as a second window "main", and no
             // pattern of the capability matches "other".
             a["windows"].push_back(a["windows"][0]);
             a["windows"][1]["label"] = "other";
         },
         "permissions.json: capability.windows: names no pattern for the window \"other\" of "
         "application.json"},
        {"capability that names no window",
         [](json&, json& p) { p["capability"]["windows"] = json::array({"Main"}); },
         "permissions.json: capability.windows[0]: \"Main\" names no window of application.json"},
        {"capability without windows",
         [](json&, json& p) { p["capability"]["windows"] = json::array(); },
         "capability.windows: expected at least one window"},
        {"width of half a pixel", [](json& a, json&) { a["windows"][0]["width"] = 0.5; },
         "windows[0].width: expected a number of pixels from 1 to 32767, got 0.5"},
        {"height next to nothing", [](json& a, json&) { a["windows"][0]["height"] = 1e-300; },
         "windows[0].height: expected a number of pixels from 1 to 32767, got 1e-300"},
        {"width between two pixels", [](json& a, json&) { a["windows"][0]["width"] = 720.5; },
         "windows[0].width: expected a number of pixels"},
        // A NUL would cut the generated string short; the other controls have no place in a
        // name, a path or a title either.
        {"title with a NUL", [](json& a, json&) { a["windows"][0]["title"] = "Кромлет\0x"s; },
         "application.json: windows[0].title: expected text without control characters"},
        {"url with a control character",
         [](json& a, json&) { a["windows"][0]["url"] = "index\x01.html"; },
         "windows[0].url: expected text without control characters"},
        {"output folder with a DEL",
         [](json& a, json&) { a["page"]["outputFolder"] = "../frontend/dist\x7f"; },
         "page.outputFolder: expected text without control characters"},
        {"title with a C1 control",
         [](json& a, json&) { a["windows"][0]["title"] = "Кромлет\u0085"; },
         "windows[0].title: expected text without control characters"},
        {"icon with a NUL", [](json& a, json&) { a["icons"][0] = "icons/32x32.png\0.ico"s; },
         "icons[0]: expected text without control characters"},
        {"command with a NUL",
         [](json&, json& p) { p["permissions"][0]["commands"].push_back("start_download\0x"s); },
         "permissions.json: permissions[0].commands[1]: expected text without control characters"},
        {"window pattern with a NUL",
         [](json&, json& p) { p["capability"]["windows"][0] = "main\0x"s; },
         "capability.windows[0]: expected text without control characters"},
        {"icon name longer than a file name may be",
         [](json& a, json&) { a["icons"].push_back("icons/" + std::string(300, 'a') + ".png"); },
         ".png cannot be read: File name too long"},
        {"icon that is not a picture",
         [this](json& a, json&) {
             // The file sits in the test's own folder under an absolute path, so it does not
             // resolve against --base; its text is not a PNG, so the expected message stops where
             // the reader's own reason begins.
             std::ofstream(dir_ / "picture.png") << "not a picture";
             a["icons"][0] = (dir_ / "picture.png").string();
         },
         "application.json: icons[0]: "},
    };
    for (const Case& c : cases) {
        // Fresh copies for every case, so one case's change cannot leak into the next.
        json app = load(kDesktopApp / "config/application.json");
        json permissions = load(kDesktopApp / "config/permissions.json");
        c.change(app, permissions);
        // Removing the output first lets the last check prove that this run, and not an earlier
        // one, wrote nothing on failure.
        fs::remove(dir_ / "context.cpp");
        const Run run = generate(app.dump(2), permissions);
        // Status 1 is the refused-configuration path; 2 would mean the options themselves were not
        // accepted.
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << c.name << ": " << run.errors;
        EXPECT_FALSE(fs::exists(dir_ / "context.cpp")) << c.name;
    }
}

TEST_F(Generator, RefusesEachMalformedDevelopmentAddress) {
    for (const char* address :
         {"localhost:5173", "ftp://localhost/", "http://", "http://:5173/", "http://local host/",
          "http://user@localhost:5173/", "http://localhost:0/", "http://localhost:5173/a b",
          "http://localhost:5173/\"x", "http://localhost:5173/%zz", "http://-local/",
          "http://local..host/", "http://localhost:5173/\u00e9", "http://[::1/"}) {
        json app = load(kDesktopApp / "config/application.json");
        app["page"]["developmentAddress"] = address;
        const Run run = generate(app.dump(2), load(kDesktopApp / "config/permissions.json"));
        EXPECT_EQ(run.status, 1) << address;
        // The message names the key and then quotes the address, so the offending value appears in
        // it.
        EXPECT_NE(run.errors.find("page.developmentAddress: \""), std::string::npos)
            << address << ": " << run.errors;
    }
    // Accepted forms: https, a dotted IPv4 address, a bracketed IPv6 address with a port, and a
    // path with "-", "_", a query and a fragment.
    for (const char* address : {"http://localhost:5173/", "https://127.0.0.1/", "http://[::1]:80/",
                                "http://dev.example:8080/a/b-c_d.html?x=1#top"}) {
        json app = load(kDesktopApp / "config/application.json");
        app["page"]["developmentAddress"] = address;
        const Run run = generate(app.dump(2), load(kDesktopApp / "config/permissions.json"));
        EXPECT_EQ(run.status, 0) << address << ": " << run.errors;
    }
}

TEST_F(Generator, RefusesAKeyGivenTwice) {
    struct Case {
        const char* file;
        const char* find;
        const char* replace;
        const char* message;
    };
    // Edits go on the raw text, because a parsed json object keeps one value per key and could not
    // hold the duplicate. Each replacement puts a second copy of a key right after the first. The
    // expected paths show the outermost object reported as "top", and keys that are empty or hold
    // a dot written in brackets and quotes.
    const Case cases[] = {
        {"application", "\"width\": 720,", "\"width\": 720, \"width\": 30000,",
         "application.json: windows[0]: the key \"width\" appears twice"},
        {"application", "\"version\": \"0.3.0\",",
         "\"version\": \"0.3.0\", \"version\": \"9.9.9\",",
         "application.json: identity: the key \"version\" appears twice"},
        {"application", "\"windows\": [", "\"windows\": [], \"windows\": [",
         "application.json: top: the key \"windows\" appears twice"},
        {"permissions", "\"origin\": \"local\",", "\"origin\": \"local\", \"origin\": \"local\",",
         "permissions.json: capability: the key \"origin\" appears twice"},
        {"permissions", "\"identifier\": \"allow-start-download\",",
         "\"identifier\": \"allow-start-download\", \"identifier\": \"allow-x\",",
         "permissions.json: permissions[2]: the key \"identifier\" appears twice"},
        // Names that are not plain stand quoted, so the path cannot read as another one.
        {"application", "\"windows\": [", "\"\": [{\"a\": 1, \"a\": 2}], \"windows\": [",
         "application.json: [\"\"][0]: the key \"a\" appears twice"},
        {"application", "\"windows\": [",
         "\"extra\": {\"a.b\": {\"c\": 1, \"c\": 2}}, \"windows\": [",
         "application.json: extra[\"a.b\"]: the key \"c\" appears twice"},
    };
    for (const Case& c : cases) {
        std::string application = read_text(kDesktopApp / "config/application.json");
        std::string permissions = read_text(kDesktopApp / "config/permissions.json");
        std::string& text = std::string_view(c.file) == "application" ? application : permissions;
        const auto at = text.find(c.find);
        // If the checked-in file no longer contains the snippet, the case stops here instead of
        // testing an unchanged file.
        ASSERT_NE(at, std::string::npos) << c.find;
        // Only the first occurrence is replaced, so exactly one key is doubled.
        text.replace(at, std::string_view(c.find).size(), c.replace);
        const Run run = generate(application, permissions);
        EXPECT_EQ(run.status, 1) << c.replace;
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << c.replace << ": " << run.errors;
    }
}

TEST_F(Generator, AcceptsAPatternThatNamesEveryWindow) {
    json app = load(kDesktopApp / "config/application.json");
    app["windows"].push_back(app["windows"][0]);
    app["windows"][1]["label"] = "other";
    json permissions = load(kDesktopApp / "config/permissions.json");
    // "*" matches both the original window and the copy labelled "other", so this passes where a
    // list naming only the first window is refused.
    permissions["capability"]["windows"] = json::array({"*"});
    const Run run = generate(app.dump(2), permissions);
    EXPECT_EQ(run.status, 0) << run.errors;
}

TEST_F(Generator, AcceptsWholeSizesInAnyNotationAndPrintableText) {
    struct Case {
        const char* name;
        std::function<void(json& app)> change;
    };
    // 720.0 and 4.2e2 (420) are whole numbers written with a fraction or an exponent and must read
    // like 720 and 420. The minimums are erased because a width of 1 would fall below them and
    // read_window would refuse it. U+00A0 is the bytes 0xC2 0xA0; the second byte is above 0x9F,
    // so it is not taken for a C1 control.
    const Case cases[] = {
        {"sizes written with a fraction or an exponent",
         [](json& a) {
             a["windows"][0]["width"] = 720.0;
             a["windows"][0]["height"] = 4.2e2;
         }},
        {"the smallest and the largest size",
         [](json& a) {
             a["windows"][0].erase("minWidth");
             a["windows"][0].erase("minHeight");
             a["windows"][0]["width"] = 1;
             a["windows"][0]["height"] = 32767;
         }},
        {"the first character after the C1 controls",
         [](json& a) { a["windows"][0]["title"] = "Кромлет\u00a0"; }},
    };
    for (const Case& c : cases) {
        json app = load(kDesktopApp / "config/application.json");
        c.change(app);
        const Run run = generate(app.dump(2), load(kDesktopApp / "config/permissions.json"));
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.errors;
    }
}

TEST_F(Generator, RefusesAFileThatIsNotJson) {
    // The text stops after the first key, so parsing fails partway and the generator reports the
    // file by name.
    const Run run = generate("{\"identity\": ", load(kDesktopApp / "config/permissions.json"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("application.json: not valid JSON"), std::string::npos) << run.errors;
}

}  // namespace
