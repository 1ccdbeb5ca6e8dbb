// Desktop notifications through the org.freedesktop.Notifications D-Bus service. The call
// is asynchronous and reports the service's own error text (no bus, no notification
// daemon), which GNotification cannot do.
#include <gio/gio.h>

#include <memory>

#include "gtk/gtk_shell.hpp"

namespace velmora::desktop::gtk {
namespace {

// The same name serves as the bus name in the call and as the interface name.
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// Each of the two D-Bus calls made for one notification gets up to this many milliseconds before
// it fails with the bus's timeout error.
constexpr int kCallTimeoutMs = 5000;

// One notification in flight: the callbacks pass it along as a raw pointer, and each one takes it
// back into a unique_ptr, so there is one owner at a time and `done` is called once, on the first
// failure or after Notify answers.
struct Request {
    std::string app_name;
    std::string title;
    std::string body;
    platform::Done done;
    // Stays null until g_bus_get_finish succeeds, so a failed bus lookup leaves the destructor
    // nothing to release.
    GDBusConnection* bus = nullptr;
    ~Request() {
        if (bus) g_object_unref(bus);
    }
};

// Takes ownership of `error` and frees it, so callers must not touch it afterwards.
std::string error_text(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Request> request(static_cast<Request*>(data));
    GError* error = nullptr;
    // A null reply means the Notify call failed; the service's message goes to `done`.
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) return request->done(error_text(error));
    g_variant_unref(reply);
    request->done(std::nullopt);
}

// Builds and sends the Notify call from the request's fields; `body_markup` comes from the
// server's capabilities.
void send_notify(std::unique_ptr<Request> request, bool body_markup) {
    // A server that reads markup in the body would otherwise render the page's text as markup.
    std::string body = request->body;
    if (body_markup) {
        char* escaped = g_markup_escape_text(body.c_str(), -1);
        body = escaped;
        g_free(escaped);
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string("com.velmora.desktop"));
    // Notify's arguments are, in order: app name, replaces id 0 (a new notification), no icon,
    // summary, body, no actions, hints, and expiry -1 (the server decides).
    GVariant* args = g_variant_new("(susssasa{sv}i)", request->app_name.c_str(), 0u, "",
                                   request->title.c_str(), body.c_str(), nullptr, &hints, -1);
    // The bus is read before the call because `request.release()` appears in the same argument
    // list, and argument order is unspecified; reading `request->bus` there could dereference an
    // already released pointer.
    GDBusConnection* bus = request->bus;
    g_dbus_connection_call(bus, kService, kPath, kService, "Notify", args, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, on_notified,
                           request.release());
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Request> request(static_cast<Request*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) return request->done(error_text(error));
    bool markup = false;
    GVariantIter* iter = nullptr;
    const char* capability = nullptr;
    // "&s" borrows each string from `reply`, so the reply is released only after the loop.
    g_variant_get(reply, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &capability))
        if (g_strcmp0(capability, "body-markup") == 0) markup = true;
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    send_notify(std::move(request), markup);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Request> request(static_cast<Request*>(data));
    GError* error = nullptr;
    request->bus = g_bus_get_finish(result, &error);
    if (!request->bus) return request->done(error_text(error));
    // Copied out first for the same reason as in send_notify: `request.release()` sits in the
    // call's own arguments.
    GDBusConnection* bus = request->bus;
    g_dbus_connection_call(bus, kService, kPath, kService, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                           on_capabilities, request.release());
}

class DbusNotifier final : public platform::Notifier {
  public:
    explicit DbusNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

    void show(const std::string& title, const std::string& body, platform::Done done) override {
        // `bus` starts null here; on_bus fills it.
        auto* request = new Request{app_name_, title, body, std::move(done)};
        // Starts the chain: on_bus, then GetCapabilities, then Notify. `show` returns at once, and
        // `done` reports the outcome later.
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, request);
    }

  private:
    std::string app_name_;
};

}  // namespace

std::unique_ptr<platform::Notifier> make_dbus_notifier(std::string app_name) {
    return std::make_unique<DbusNotifier>(std::move(app_name));
}

}  // namespace velmora::desktop::gtk
