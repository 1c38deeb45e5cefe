// The platform's floor for the start-up benchmark: a plain GTK window with one WebKitGTK view on a
// blank page, set up like the program's own view (document-viewer cache model, no hardware
// acceleration) and driven the same way through WebDriver (--automation).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

WebKitWebView* g_view = nullptr;

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
    return g_view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "blank-view");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    const bool automation = argc > 1 && std::strcmp(argv[1], "--automation") == 0;
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 720, 420);
    g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                          "is-controlled-by-automation", automation, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(g_view);
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect_swapped(g_view, "close", G_CALLBACK(gtk_widget_destroy), window);
    webkit_web_view_load_uri(g_view, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
