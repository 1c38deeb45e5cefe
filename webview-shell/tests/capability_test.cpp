/*
 * Tests capability resolution. manifests_with_app adds an application manifest that grants three
 * download commands, and main_window_capability resolves a local capability for "main" from the
 * shell's default set plus those grants. The tests check which commands end up allowed, how single
 * calls are decided by name, window and origin, that a deny beats an allow, that naming an
 * undeclared permission is an error, and how window labels match glob patterns.
 */
#include "webview_shell/capability.hpp"

#include <gtest/gtest.h>

#include "call_cases.hpp"

namespace {

using namespace qorx::shell;
using namespace qorx::tests;

// Each identifier is "allow-" plus the command with underscores turned to dashes, so
// start_download becomes allow-start-download. Each permission allows just its one command and
// denies nothing.
std::map<std::string, PermissionManifest> manifests_with_app() {
    auto manifests = builtin_manifests();
    PermissionManifest app;
    for (const char* command : {"cancel_download", "reveal_downloaded_file", "start_download"}) {
        std::string identifier = std::string("allow-") + command;
        std::replace(identifier.begin(), identifier.end(), '_', '-');
        app.permissions.emplace(identifier, Permission{identifier, {command}, {}});
    }
    manifests.emplace(std::string(kAppManifestKey), std::move(app));
    return manifests;
}

ResolvedCapability main_window_capability() {
    auto resolved = resolve_capability(
        manifests_with_app(),
        CapabilitySpec{{"main"},
                       Origin::Local,
                       {"shell:default", "allow-cancel-download", "allow-reveal-downloaded-file",
                        "allow-start-download"}});
    // EXPECT rather than ASSERT, because the function returns a value. On failure it hands back an
    // empty capability, and the calling test's own checks then fail.
    EXPECT_TRUE(resolved.has_value()) << resolved.error();
    return resolved.value_or(ResolvedCapability{});
}

TEST(Capability, AllowsTheApplicationsCommandsAndTheDefaultSetOnly) {
    const auto capability = main_window_capability();
    EXPECT_TRUE(capability.has_app_manifest);
    std::vector<std::string> keys;
    // Each allowed command has to trace back to exactly one entry. The expected names, listed
    // alphabetically, are the default set's four plus the three download commands.
    for (const auto& [key, entries] : capability.allowed) {
        keys.push_back(key);
        EXPECT_EQ(entries.size(), 1u) << key;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"app_name", "app_version", "cancel_download",
                                              "event_listen", "event_unlisten",
                                              "reveal_downloaded_file", "start_download"}));
    EXPECT_TRUE(capability.denied.empty());
}

TEST(Capability, DecidesEachCall) {
    const auto capability = main_window_capability();
    // Each case gives the command, the window label, the page origin and whether the call should
    // pass; every call comes from the application's index page.
    const CallCase cases[] = {
        {"start_download", "main", Origin::Local, true},
        {"cancel_download", "main", Origin::Local, true},
        {"reveal_downloaded_file", "main", Origin::Local, true},
        {"event_listen", "main", Origin::Local, true},
        {"event_unlisten", "main", Origin::Local, true},
        // Misspelt, differently cased or unknown names.
        {"start_downlaod", "main", Origin::Local, false},
        {"Start_download", "main", Origin::Local, false},
        {"", "main", Origin::Local, false},
        // Declared by the shell, left out of its default set.
        {"event_emit", "main", Origin::Local, false},
        // Another page or another window.
        {"start_download", "main", Origin::Remote, false},
        {"event_listen", "main", Origin::Remote, false},
        {"start_download", "other", Origin::Local, false},
        {"start_download", "Main", Origin::Local, false},
        {"start_download", "main2", Origin::Local, false},
    };
    expect_call_decisions(capability, cases, "qorx://localhost/index.html");
}

// Without the application manifest, an unknown command passes from a local page but not from a
// remote one. event_emit is refused even with the last argument true.
TEST(Capability, LeavesTheApplicationsCommandsUntestedOnlyWithoutItsManifest) {
    auto resolved = resolve_capability(builtin_manifests(),
                                       CapabilitySpec{{"main"}, Origin::Local, {"shell:default"}});
    ASSERT_TRUE(resolved.has_value());
    EXPECT_FALSE(resolved->has_app_manifest);
    const CallSite local{"main", "main", Origin::Local, "qorx://localhost/"};
    const CallSite remote{"main", "main", Origin::Remote, "https://example.org/"};
    EXPECT_TRUE(command_allowed(*resolved, "anything", local, false));
    EXPECT_FALSE(command_allowed(*resolved, "anything", remote, false));
    EXPECT_FALSE(command_allowed(*resolved, "event_emit", local, true));
}

// The window pattern "*" covers "main". Both the allow and the deny are granted, and the deny
// wins.
TEST(Capability, DeniesBeforeItAllows) {
    auto manifests = manifests_with_app();
    manifests[std::string(kAppManifestKey)].permissions.emplace(
        "deny-start-download", Permission{"deny-start-download", {}, {"start_download"}});
    auto resolved = resolve_capability(
        manifests,
        CapabilitySpec{{"*"}, Origin::Local, {"allow-start-download", "deny-start-download"}});
    ASSERT_TRUE(resolved.has_value());
    const CallSite site{"main", "main", Origin::Local, "qorx://localhost/"};
    EXPECT_FALSE(command_allowed(*resolved, "start_download", site, false));
}

// Each unknown name fails resolution, and the error text contains that name. The last check shows
// that a prefixed name which its manifest does declare resolves.
TEST(Capability, NamesAPermissionThatNoManifestDeclares) {
    for (const char* name : {"allow-start-downloads", "event:allow-nothing", "nowhere:allow-x"}) {
        auto resolved = resolve_capability(manifests_with_app(),
                                           CapabilitySpec{{"main"}, Origin::Local, {name}});
        ASSERT_FALSE(resolved.has_value()) << name;
        EXPECT_NE(resolved.error().find(name), std::string::npos) << resolved.error();
    }
    EXPECT_TRUE(resolve_capability(manifests_with_app(),
                                   CapabilitySpec{{"main"}, Origin::Local, {"event:allow-emit"}})
                    .has_value());
}

// "*" matches any run of characters, including none, and "?" matches exactly one. The whole label
// has to match, case counts, and "*" or "?" in a label is literal. So "*?" fails on the empty
// label, and "a*b*c" fails on "acb".
TEST(WindowPattern, MatchesGlobsWithExactCase) {
    struct Case {
        const char* pattern;
        const char* label;
        bool matches;
    };
    for (const Case& c :
         {Case{"main", "main", true}, Case{"main", "mai", false}, Case{"main", "mainx", false},
          Case{"main", "MAIN", false}, Case{"*", "", true}, Case{"*", "anything", true},
          Case{"m*n", "main", true}, Case{"m*n", "mainx", false}, Case{"ma?n", "main", true},
          Case{"ma?n", "man", false}, Case{"*a*a*", "banana", true}, Case{"*x", "banana", false},
          Case{"", "", true}, Case{"", "main", false},
          // A "*" or "?" in the label is an ordinary character there.
          Case{"*", "*x", true}, Case{"*", "*", true}, Case{"*x", "*x", true},
          Case{"*x", "a*x", true}, Case{"a*", "a*b", true}, Case{"m*n*", "m*n", true},
          Case{"?", "*", true}, Case{"*?", "", false}, Case{"**", "ab", true},
          Case{"a*b*c", "abc", true}, Case{"a*b*c", "acb", false}, Case{"x", "*", false}}) {
        EXPECT_EQ(window_pattern(c.pattern).matches(c.label), c.matches)
            << c.pattern << " / " << c.label;
    }
}

}  // namespace
