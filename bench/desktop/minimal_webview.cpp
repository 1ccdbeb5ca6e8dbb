// The baseline for the start-up and memory benchmark: the least a WebKitGTK program needs
// to show the same embedded page (one window, one web view, the scheme handler serving the
// same table), shown when the load finishes. Prints "shown <ms since process start>".
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/asset_server.hpp"

using namespace velmora::desktop;

namespace {

// Milliseconds from the kernel's record of this process's start until now; if /proc/self/stat
// cannot be read, start_ticks stays 0 and the result is the time since boot.
double ms_since_process_start() {
    // CLOCK_BOOTTIME of now minus the process start time from /proc/self/stat.
    FILE* f = std::fopen("/proc/self/stat", "r");
    unsigned long long start_ticks = 0;
    if (f) {
        char buf[4096];
        size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        buf[n] = 0;
        std::fclose(f);
        // The command name in field 2 may hold spaces or parentheses, so parsing starts at the
        // last ')'; each strchr then steps one space forward, and after the loop p sits on the
        // space before field 22, the start time in clock ticks since boot.
        const char* p = std::strrchr(buf, ')');
        for (int field = 2; p && field < 22; ++field) p = std::strchr(p + 1, ' ');
        if (p) start_ticks = std::strtoull(p + 1, nullptr, 10);
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    double now_ms = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    // Start ticks become milliseconds through the clock-tick rate; for example, 250,000 ticks at
    // 100 per second is 2,500,000 ms.
    return now_ms - start_ticks * 1000.0 / sysconf(_SC_CLK_TCK);
}

// Set in main before the scheme is registered, and read by serve on every request.
AssetServer* server;

void serve(WebKitURISchemeRequest* request, gpointer) {
    auto r = server->serve(webkit_uri_scheme_request_get_path(request));
    // The body is moved onto the heap so GBytes can point at it without a copy; the free function
    // deletes the string when the last reference to the bytes goes, which may be after this
    // function returns.
    auto* body = new std::string(std::move(r.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, g_bytes_get_size(bytes),
                                     r.content_type.c_str());
    // The stream holds the bytes and the request holds the stream, so both local references can be
    // dropped here.
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    AssetServer assets(embedded_assets(), "");
    server = &assets;
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "velmora", serve, nullptr, nullptr);
    // The window stays hidden until the load-finished handler shows it, so the printed time marks
    // the first finished page load.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Velmora");
    gtk_window_set_default_size(GTK_WINDOW(window), 1240, 820);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer w) {
                         // Other load events, such as started and committed, are ignored; FINISHED
                         // fires again on any later load and prints again.
                         if (e != WEBKIT_LOAD_FINISHED) return;
                         gtk_widget_show(GTK_WIDGET(w));
                         std::printf("shown %.0f\n", ms_since_process_start());
                         std::fflush(stdout);
                     }),
                     window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "velmora://localhost/index.html");
    gtk_main();
    return 0;
}
