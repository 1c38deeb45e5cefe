// Where a view may go: the application's own pages only.

#include "gtk_shell.hpp"

namespace qorx::shell {

bool is_local_page(std::string_view uri) {
    const glib::UriPtr parsed(g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!parsed) {
        return false;
    }
    const char* scheme = g_uri_get_scheme(parsed.get());
    const char* host = g_uri_get_host(parsed.get());
    return scheme != nullptr && host != nullptr && kAppScheme == scheme &&
           std::string_view(host) == "localhost" && g_uri_get_port(parsed.get()) == -1 &&
           g_uri_get_userinfo(parsed.get()) == nullptr;
}

// The view stays on the application's own pages: a navigation to any other address, in the top
// frame or in a frame, is refused, which also keeps a link or file dropped onto the page from
// loading; and the view opens no other window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && is_local_page(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

}  // namespace qorx::shell
