/*
 * Hosts one WebKitGTK web view in one GTK top-level window and adapts both to the platform Shell
 * and Window interfaces. GtkShell::create initialises GTK, the constructor derives per-user paths
 * from the app id, create_window builds the single MainWindow, and run drives gtk_main until the
 * window is destroyed, quit is called or SIGTERM/SIGINT arrive. MainWindow turns WebKit and GTK
 * signals into calls on its WebViewHandlers: velmora: scheme requests go to serve, bridge messages
 * to command, navigations to allow_navigation. It also records the un-maximized placement so that
 * state() reports where the window should return to. post and after queue one-shot callbacks on
 * the GLib main loop.
 */
#include "gtk/gtk_shell.hpp"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::desktop::gtk {
namespace {

// Must match the handler name the bridge script reads (messageHandlers.velmora) and the detail of
// the reply signal connected in build.
constexpr const char* kBridgeHandler = "velmora";

// The page finds the host through this object; `invoke` resolves or rejects with the
// host's answer, `backendUrl` is the server chosen at start. It lives in the page's own
// world so the page can call it.
std::string bridge_script(const std::string& backend_url) {
    // dump() emits the URL as a quoted, escaped JSON string, which is also a valid JS string
    // literal; a missing args becomes {}. The frozen, non-writable, non-configurable property
    // keeps page scripts from replacing the object.
    return R"JS(
(() => {
  const handler = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.velmora;
  if (!handler) return;
  const invoke = (cmd, args) => handler.postMessage({ cmd: String(cmd), args: args ?? {} });
  Object.defineProperty(window, "__VELMORA__", {
    value: Object.freeze({ invoke, backendUrl: )JS" +
           nlohmann::json(backend_url).dump() + R"JS( }),
    writable: false,
    configurable: false,
  });
})();
)JS";
}

std::string executable_path() {
    char buf[PATH_MAX];
    // readlink does not terminate the buffer, so the returned length n builds the string; a
    // failure (-1) or an empty link gives an empty path.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

// Heap box that lets a std::function travel through GLib's plain data pointer.
struct Callback {
    std::function<void()> fn;
};

gboolean run_callback_once(gpointer data) {
    // Takes ownership and returns G_SOURCE_REMOVE, so each queued callback runs once and its box
    // is freed right after.
    std::unique_ptr<Callback> cb(static_cast<Callback*>(data));
    cb->fn();
    return G_SOURCE_REMOVE;
}

}  // namespace

// ------------------------------------------------------------------------------------------

class GtkShell::MainWindow final : public platform::Window {
  public:
    // Only stores the inputs; build must run next, and until then window_ and context_ are null so
    // the public methods do nothing.
    MainWindow(GtkShell& shell, const platform::WindowSettings& settings,
               platform::WebViewHandlers handlers)
        : shell_(shell), label_(settings.label), handlers_(std::move(handlers)) {}

    ~MainWindow() override {
        // on_destroy nulls window_ once GTK has destroyed the window, so this never destroys it a
        // second time.
        if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
        if (context_) g_object_unref(context_);
    }

    Result<void> build(const platform::WindowSettings& settings, const platform::Paths& paths,
                       const ShellOptions& options) {
        // Site data goes to paths.data_dir; the cache goes to the user cache directory joined with
        // app_id.
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
            "base-data-directory", paths.data_dir.c_str(), "base-cache-directory",
            (std::string(g_get_user_cache_dir()) + "/" + options.app_id).c_str(), nullptr);
        context_ = webkit_web_context_new_with_website_data_manager(data);
        // The context keeps its own reference to the manager, so the local one is dropped.
        g_object_unref(data);

        // Every velmora: URL in this context is answered by on_scheme_request with this window as
        // data; no destroy notify is given, so nothing is freed when the context releases it.
        webkit_web_context_register_uri_scheme(context_, "velmora", &MainWindow::on_scheme_request,
                                               this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        // Marking velmora: secure keeps its pages from being treated as insecure content, and
        // CORS-enabled lets fetches involving it go through CORS instead of being refused.
        webkit_security_manager_register_uri_scheme_as_secure(security, "velmora");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velmora");

        if (options.allow_automation) {
            // Automation stays off unless the option asks for it; once a session starts,
            // on_automation_started hands WebDriver the existing view.
            webkit_web_context_set_automation_allowed(context_, TRUE);
            g_signal_connect(context_, "automation-started",
                             G_CALLBACK(&MainWindow::on_automation_started), this);
        }

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // The ::velmora detail limits the signal to the one handler name; the with-reply form lets
        // on_script_message settle the page's promise later.
        g_signal_connect(content, "script-message-with-reply-received::velmora",
                         G_CALLBACK(&MainWindow::on_script_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content, kBridgeHandler, nullptr);
        const std::string bridge_source = bridge_script(settings.backend_url);
        // Injected at document start into the top frame only, so __VELMORA__ exists before any
        // page script runs and is absent in iframes.
        WebKitUserScript* bridge =
            webkit_user_script_new(bridge_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, bridge);
        webkit_user_script_unref(bridge);

        WebKitSettings* web_settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(web_settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
        if (options.console_to_stdout)
            webkit_settings_set_enable_write_console_messages_to_stdout(web_settings, TRUE);

        // The context, content manager and automation flag are passed as construction properties
        // because the view takes them only when it is created.
        web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                 "user-content-manager", content, "settings",
                                                 web_settings, "is-controlled-by-automation",
                                                 options.allow_automation ? TRUE : FALSE, nullptr));
        // The view now holds its own references, so the local ones are released.
        g_object_unref(content);
        g_object_unref(web_settings);

        g_signal_connect(web_view_, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy),
                         this);
        g_signal_connect(web_view_, "create", G_CALLBACK(&MainWindow::on_create), this);
        g_signal_connect(web_view_, "load-changed", G_CALLBACK(&MainWindow::on_load_changed), this);
        // The view asks its owner to close it when a WebDriver session ends (and on the page's
        // window.close()): the window closes as if the user had closed it, state saved.
        g_signal_connect(web_view_, "close", G_CALLBACK(&MainWindow::on_view_close), this);

        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(window_, settings.title.c_str());
        // Settings sizes may be fractional and are rounded to the nearest pixel, e.g. 1239.6
        // becomes 1240.
        gtk_window_set_default_size(window_, static_cast<int>(std::lround(settings.width)),
                                    static_cast<int>(std::lround(settings.height)));
        // Zero-initialised, and GDK_HINT_MIN_SIZE tells GTK to read only the two minimum fields.
        GdkGeometry geometry{};
        geometry.min_width = settings.min_width;
        geometry.min_height = settings.min_height;
        gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
        gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
        gtk_window_set_role(window_, settings.label.c_str());
        set_icon(settings.icon);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
        gtk_widget_show(GTK_WIDGET(web_view_));  // the window itself stays hidden

        g_signal_connect(window_, "delete-event", G_CALLBACK(&MainWindow::on_delete), this);
        g_signal_connect(window_, "destroy", G_CALLBACK(&MainWindow::on_destroy), this);
        g_signal_connect(window_, "window-state-event", G_CALLBACK(&MainWindow::on_window_state),
                         this);
        g_signal_connect(window_, "configure-event", G_CALLBACK(&MainWindow::on_configure), this);

        // Loading starts while the window is still hidden; on_load_changed reports the finish
        // through load_finished.
        webkit_web_view_load_uri(web_view_, settings.start_url.c_str());
        // Nothing in build returns an error; create_window still checks the Result.
        return {};
    }

    const std::string& label() const { return label_; }
    GtkWindow* gtk_window() const { return window_; }

    void show() override {
        if (window_) gtk_widget_show(GTK_WIDGET(window_));
    }
    void unminimize() override {
        if (window_) gtk_window_deiconify(window_);
    }
    void focus() override {
        if (window_) gtk_window_present(window_);
    }
    void close() override {
        if (window_) gtk_window_close(window_);
    }

    // Reports device pixels: GTK's logical sizes and positions are multiplied by the scale factor,
    // e.g. 1240 logical pixels at scale 2 become 2480.
    WindowState state() const override {
        WindowState s;
        if (!window_) return s;
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
        int w = 0, h = 0, x = 0, y = 0;
        gtk_window_get_size(window_, &w, &h);
        gtk_window_get_position(window_, &x, &y);
        // The clamp keeps a negative product from wrapping when cast to unsigned.
        s.width = static_cast<std::uint32_t>(std::max(0, w * scale));
        s.height = static_cast<std::uint32_t>(std::max(0, h * scale));
        s.x = x * scale;
        s.y = y * scale;
        s.prev_x = normal_x_ * scale;
        s.prev_y = normal_y_ * scale;
        s.maximized = gtk_window_is_maximized(window_);
        s.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
        s.decorated = gtk_window_get_decorated(window_);
        s.fullscreen = fullscreen_;
        if (s.maximized || s.fullscreen) {
            // Keep the size and place the window had before; that is what un-maximizing
            // should return to on the next start.
            s.width = static_cast<std::uint32_t>(normal_w_ * scale);
            s.height = static_cast<std::uint32_t>(normal_h_ * scale);
            s.x = s.prev_x;
            s.y = s.prev_y;
        }
        return s;
    }

    // Inverse of state(): device pixels are divided by the scale, e.g. 2480x1640 at scale 2
    // becomes 1240x820; max(1, …) keeps the divisor from being zero.
    void apply(const WindowState& s) override {
        if (!window_) return;
        const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
        // A zero width or height means no saved size, so the default size from build stays.
        if (s.width > 0 && s.height > 0)
            gtk_window_resize(window_, static_cast<int>(s.width) / scale,
                              static_cast<int>(s.height) / scale);
        // Clears the centering set in build, which would otherwise override the explicit move.
        gtk_window_set_position(window_, GTK_WIN_POS_NONE);
        gtk_window_move(window_, s.x / scale, s.y / scale);
        // Seeds the normal placement so state() has values before any configure event arrives.
        normal_x_ = s.x / scale;
        normal_y_ = s.y / scale;
        normal_w_ = static_cast<int>(s.width) / scale;
        normal_h_ = static_cast<int>(s.height) / scale;
        gtk_window_set_decorated(window_, s.decorated);
        // Maximize and fullscreen come after the move and resize, so the normal placement is what
        // un-maximizing restores.
        if (s.maximized) gtk_window_maximize(window_);
        if (s.fullscreen) gtk_window_fullscreen(window_);
    }

    // Returns work areas, which exclude panels, in device pixels; the primary monitor is moved to
    // the front so callers can take element 0, while with no primary set the order stays the
    // display's.
    std::vector<Rect> monitor_work_areas() const override {
        std::vector<Rect> areas;
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return areas;
        int n = gdk_display_get_n_monitors(display);
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        for (int i = 0; i < n; ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            GdkRectangle r;
            gdk_monitor_get_workarea(monitor, &r);
            int scale = gdk_monitor_get_scale_factor(monitor);
            Rect rect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
            if (monitor == primary)
                areas.insert(areas.begin(), rect);
            else
                areas.push_back(rect);
        }
        return areas;
    }

  private:
    void set_icon(const std::string& bytes) {
        // An empty icon leaves the window's default icon in place.
        if (bytes.empty()) return;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        const bool written = gdk_pixbuf_loader_write(
            loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
        const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
        // An unreadable icon is not worth a stop: the window keeps the default one.
        if (GdkPixbuf* icon = (written && closed) ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
            gtk_window_set_icon(window_, icon);
        // The pixbuf belongs to the loader, and the window keeps its own reference, so dropping
        // the loader is enough.
        g_object_unref(loader);
    }

    // Answers each velmora: request synchronously from handlers_.serve; a null path is served as
    // "/".
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
        auto* self = static_cast<MainWindow*>(self_ptr);
        const char* path = webkit_uri_scheme_request_get_path(request);
        platform::SchemeResponse r = self->handlers_.serve(path ? path : "/");

        // The body is moved into a heap string that the GBytes owns, and the free func deletes it
        // when the last reference goes, so the body is never duplicated.
        auto* body = new std::string(std::move(r.body));
        GBytes* bytes = g_bytes_new_with_free_func(
            body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
            body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
        webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
        // Content-Type is put into the header set as well, ahead of the handler's own headers.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
        for (const auto& [name, value] : r.headers)
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
        webkit_uri_scheme_request_finish_with_response(request, response);
        // Finishing the request took its own references, so the local response, stream and bytes
        // are released.
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    // Holds the page's promise until the command answers (possibly after an async call).
    struct PendingReply {
        // Takes new references on the reply and its JS context so both outlive the signal; the
        // destructor releases them, and copying is deleted so they are never released twice.
        PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
            : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
        PendingReply(const PendingReply&) = delete;
        PendingReply& operator=(const PendingReply&) = delete;
        WebKitScriptMessageReply* reply;
        JSCContext* context;
        // Set by whichever callback runs first; later calls see it and return, so the promise is
        // settled only once.
        bool done = false;
        ~PendingReply() {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        }
    };

    // Turns the message into JSON text and passes it, with the page's current URI, to
    // handlers_.command; the success and error callbacks share the PendingReply and may run after
    // this returns, which returning TRUE permits.
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self_ptr) {
        auto* self = static_cast<MainWindow*>(self_ptr);
        auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
        char* json = jsc_value_to_json(value, 0);
        // When the conversion yields no text, the command receives the literal null.
        std::string message = json ? json : "null";
        g_free(json);
        // web_view_ is null after the window was destroyed, and the command then gets an empty
        // URI.
        const char* uri = self->web_view_ ? webkit_web_view_get_uri(self->web_view_) : nullptr;
        self->handlers_.command(
            uri ? uri : "", message,
            [pending] {
                if (pending->done) return;
                pending->done = true;
                // The success callback carries no value, so the page's promise always resolves to
                // undefined.
                JSCValue* undefined = jsc_value_new_undefined(pending->context);
                webkit_script_message_reply_return_value(pending->reply, undefined);
                g_object_unref(undefined);
            },
            [pending](std::string error) {
                if (pending->done) return;
                pending->done = true;
                webkit_script_message_reply_return_error_message(pending->reply, error.c_str());
            });
        return TRUE;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self_ptr) {
        // Only navigation and new-window decisions are checked; for any other type FALSE leaves
        // WebKit's default behaviour.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* self = static_cast<MainWindow*>(self_ptr);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // A null URI or a refusal from allow_navigation ignores the navigation; TRUE marks the
        // decision as taken here.
        if (uri && self->handlers_.allow_navigation(uri))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // window.open() reaches this signal without a policy decision, so the guard runs here
    // too. No second window is ever created.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self_ptr) {
        auto* self = static_cast<MainWindow*>(self_ptr);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // The answer of allow_navigation is not used, since returning null refuses the new view in
        // every case.
        if (uri) self->handlers_.allow_navigation(uri);
        return nullptr;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
        // Only the finished event is reported; started, redirected and committed are dropped.
        if (event == WEBKIT_LOAD_FINISHED)
            static_cast<MainWindow*>(self_ptr)->handlers_.load_finished();
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer self_ptr) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "Velmora");
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        // Each automation session gets the one existing view instead of a new window.
        g_signal_connect(session, "create-web-view", G_CALLBACK(&MainWindow::on_automation_view),
                         self_ptr);
    }

    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self_ptr) {
        return static_cast<MainWindow*>(self_ptr)->web_view_;
    }

    static void on_view_close(WebKitWebView*, gpointer self_ptr) {
        static_cast<MainWindow*>(self_ptr)->close();
    }

    // on_close_ runs while the window still exists, so its placement can still be read; FALSE lets
    // GTK go on to destroy the window.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
        auto* self = static_cast<MainWindow*>(self_ptr);
        if (self->shell_.on_close_) self->shell_.on_close_();
        return FALSE;  // let it close
    }

    static void on_destroy(GtkWidget*, gpointer self_ptr) {
        auto* self = static_cast<MainWindow*>(self_ptr);
        // Nulling the pointers first turns show, state, apply and the rest into no-ops and keeps
        // the destructor from destroying the window again.
        self->window_ = nullptr;
        self->web_view_ = nullptr;
        // Quits the loop only while run is inside gtk_main, so destroying the window outside run
        // does not call gtk_main_quit without a loop.
        if (self->shell_.running_) gtk_main_quit();
    }

    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self_ptr) {
        auto* self = static_cast<MainWindow*>(self_ptr);
        // Kept from window-state events because state() and on_configure read it.
        self->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        return FALSE;
    }

    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self_ptr) {
        auto* self = static_cast<MainWindow*>(self_ptr);
        // Placement is recorded only while the window is neither maximized nor fullscreen, so
        // those geometries never overwrite the size to restore.
        if (self->window_ && !gtk_window_is_maximized(self->window_) && !self->fullscreen_) {
            gtk_window_get_position(self->window_, &self->normal_x_, &self->normal_y_);
            gtk_window_get_size(self->window_, &self->normal_w_, &self->normal_h_);
        }
        return FALSE;
    }

    GtkShell& shell_;
    std::string label_;
    platform::WebViewHandlers handlers_;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* web_view_ = nullptr;
    GtkWindow* window_ = nullptr;
    bool fullscreen_ = false;
    // Defaults used by state() if the window is maximized before any normal configure event or
    // apply.
    int normal_x_ = 0, normal_y_ = 0, normal_w_ = 1240, normal_h_ = 820;
};

// ------------------------------------------------------------------------------------------

GtkShell::GtkShell(ShellOptions options) : options_(std::move(options)) {
    // Config, state/logs and data directories each come from GLib's user directories joined with
    // app_id, e.g. app_id x gives <config>/x, <state>/x/logs and <data>/x.
    const std::string& id = options_.app_id;
    paths_.config_dir = std::string(g_get_user_config_dir()) + "/" + id;
    paths_.log_dir = std::string(g_get_user_state_dir()) + "/" + id + "/logs";
    paths_.data_dir = std::string(g_get_user_data_dir()) + "/" + id;
    paths_.executable = executable_path();
    notifier_ = make_dbus_notifier("Velmora");
    opener_ = make_gio_opener();
    // The parent is resolved at call time, so dialogs attach to the main window once one exists
    // and have no parent before that.
    dialogs_ = make_gtk_dialogs([this] { return main_gtk_window(); });
}

GtkShell::~GtkShell() {
    // The MainWindow goes first, tearing down its GTK window and web context before the services
    // are released.
    window_.reset();
}

Result<std::unique_ptr<GtkShell>> GtkShell::create(int& argc, char**& argv, ShellOptions options) {
    // gtk_init_check returns false instead of exiting when no display opens, so the caller gets an
    // error; GTK strips its own options from argc and argv.
    if (!gtk_init_check(&argc, &argv)) return fail("cannot open the display");
    g_set_prgname(options.app_id.c_str());
    g_set_application_name("Velmora");
    // Uses new because the constructor is private to make_unique.
    return std::unique_ptr<GtkShell>(new GtkShell(std::move(options)));
}

Result<platform::Window*> GtkShell::create_window(const platform::WindowSettings& settings,
                                                  platform::WebViewHandlers handlers) {
    // Only one window is supported: a second call fails whatever label it uses.
    if (window_) return fail("the window `" + settings.label + "` exists already");
    auto window = std::make_unique<MainWindow>(*this, settings, std::move(handlers));
    // The window is kept only after build succeeds; on failure the unique_ptr destroys it.
    auto built = window->build(settings, paths_, options_);
    if (!built) return fail(built.error());
    window_ = std::move(window);
    return static_cast<platform::Window*>(window_.get());
}

platform::Window* GtkShell::find_window(std::string_view label) {
    // Returns null once the GTK window is destroyed, even though the MainWindow object still
    // exists.
    if (window_ && window_->label() == label && window_->gtk_window()) return window_.get();
    return nullptr;
}

GtkWindow* GtkShell::main_gtk_window() const {
    return window_ ? window_->gtk_window() : nullptr;
}

void GtkShell::post(std::function<void()> fn) {
    // fn runs on the main loop at default priority; GLib allows adding the source from another
    // thread.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_callback_once, new Callback{std::move(fn)}, nullptr);
}

void GtkShell::after(unsigned milliseconds, std::function<void()> fn) {
    // Not g_timeout_add_seconds: that one is aligned to whole seconds and fires early or late.
    g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds, run_callback_once,
                       new Callback{std::move(fn)}, nullptr);
}

int GtkShell::run(std::function<void()> on_close) {
    on_close_ = std::move(on_close);
    // Without a window labelled main, run returns 0 at once, so create_window must come first with
    // that label.
    if (!find_window("main")) return 0;
    // A polite stop (session end, kill) closes the window like the user would, so the
    // placement is still written.
    auto on_signal = +[](gpointer self_ptr) -> gboolean {
        // The unary plus above turns the capture-less lambda into a plain function pointer usable
        // as a GSourceFunc.
        auto* self = static_cast<GtkShell*>(self_ptr);
        if (self->on_close_) self->on_close_();
        self->quit();
        return G_SOURCE_REMOVE;
    };
    // GLib delivers these signals as main-loop events, so on_signal runs on the loop thread rather
    // than inside a signal handler.
    guint term = g_unix_signal_add(SIGTERM, on_signal, this);
    guint interrupt = g_unix_signal_add(SIGINT, on_signal, this);
    // running_ stays true only around gtk_main, so quit and on_destroy call gtk_main_quit only
    // while a loop runs.
    running_ = true;
    gtk_main();
    running_ = false;
    g_source_remove(term);
    g_source_remove(interrupt);
    return 0;
}

void GtkShell::quit() {
    // Outside run this does nothing.
    if (running_) gtk_main_quit();
}

}  // namespace velmora::desktop::gtk
