// Native message dialogs. The dialog runs inside the event loop (no nested loop), and its
// answer arrives through the callback.
#include <memory>

#include "gtk/gtk_shell.hpp"

namespace velmora::desktop::gtk {
namespace {

// Heap box that carries the caller's answer from ask to on_response; the signal's data pointer is
// its only owner.
struct Pending {
    std::function<void(bool)> answer;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    // Ownership passes here, so the box is freed when this handler returns.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // Only the confirm button gives true; cancel, closing the dialog or Escape produce other
    // response codes and so false.
    pending->answer(response == GTK_RESPONSE_ACCEPT);
}

class GtkDialogs final : public platform::Dialogs {
  public:
    explicit GtkDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

    void ask(const platform::Prompt& prompt, std::function<void(bool)> answer) override {
        GtkWindow* parent = parent_();
        // The parent is looked up on each call and may be null; with a parent the dialog is also
        // destroyed along with that window.
        GtkWidget* dialog = gtk_message_dialog_new(
            parent,
            parent ? GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT)
                   : GTK_DIALOG_MODAL,
            GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", prompt.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), prompt.title.c_str());
        gtk_dialog_add_button(GTK_DIALOG(dialog), prompt.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), prompt.confirm_label.c_str(),
                              GTK_RESPONSE_ACCEPT);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        // With no parent to sit over, the dialog is centered on the screen instead.
        if (!parent) gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
        g_signal_connect(dialog, "response", G_CALLBACK(on_response),
                         new Pending{std::move(answer)});
        gtk_widget_show_all(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
    }

  private:
    std::function<GtkWindow*()> parent_;
};

}  // namespace

std::unique_ptr<platform::Dialogs> make_gtk_dialogs(std::function<GtkWindow*()> parent) {
    return std::make_unique<GtkDialogs>(std::move(parent));
}

}  // namespace velmora::desktop::gtk
