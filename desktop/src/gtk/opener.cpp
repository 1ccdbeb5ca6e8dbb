// Opens outside links with the desktop's default program for their scheme. GIO hands the
// URL to the program as an argument; no shell ever sees it.
#include <gio/gio.h>

#include <memory>

#include "gtk/gtk_shell.hpp"

namespace velmora::desktop::gtk {
namespace {

struct OpenRequest {
    platform::Done done;
};

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<OpenRequest> request(static_cast<OpenRequest*>(data));
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
        std::string text = error ? error->message : "cannot open the address";
        if (error) g_error_free(error);
        return request->done(text);
    }
    request->done(std::nullopt);
}

class GioOpener final : public platform::Opener {
  public:
    void open(const std::string& url, platform::Done done) override {
        g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, on_launched,
                                                new OpenRequest{std::move(done)});
    }
};

}  // namespace

std::unique_ptr<platform::Opener> make_gio_opener() {
    return std::make_unique<GioOpener>();
}

}  // namespace velmora::desktop::gtk
