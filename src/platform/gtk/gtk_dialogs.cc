// Native dialogs. Both answer through `done` on the main thread once the
// user has chosen; the loop keeps running meanwhile. They belong to no window
// and are not modal: the window stays usable, and several may be open at once.
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_state.h"

namespace tolvo::platform {

namespace {

// Kinds other than Warning and Error show as plain information.
GtkMessageType message_type(MessageDialogKind kind) {
  switch (kind) {
    case MessageDialogKind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageDialogKind::Error:
      return GTK_MESSAGE_ERROR;
    default:
      return GTK_MESSAGE_INFO;
  }
}

struct MessageAnswer {
  GtkState* state;
  std::function<void(bool)> done;
};

// The response handler reaches the list of pickers through state, to drop the picker it answers
// for.
struct FolderAnswer {
  GtkState* state;
  std::function<void(std::optional<FilePath>)> done;
};

}  // namespace

// The answer is true for ACCEPT or OK and false for anything else, such as CANCEL or closing the
// dialog. The two-button form needs both labels; with only one of them set, the dialog shows the
// stock OK button and that label goes unused.
void GtkBackend::show_message_dialog(const MessageDialog& dialog, std::function<void(bool)> done) {
  GtkState& state = *state_;
  bool two_buttons = dialog.accept_label && dialog.decline_label;
  // The text is an argument to "%s", so a percent sign in it is not read as a format.
  GtkWidget* widget = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), message_type(dialog.kind),
                                             two_buttons ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s",
                                             dialog.text.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  if (two_buttons) {
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.decline_label->c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.accept_label->c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
  }
  state.dialogs.insert(widget);
  // Freed with the dialog; a dialog destroyed unanswered drops `done`.
  auto* answer = new MessageAnswer{&state, std::move(done)};
  g_object_set_data_full(G_OBJECT(widget), "tolvo-answer", answer,
                         [](gpointer data) { delete static_cast<MessageAnswer*>(data); });
  g_signal_connect(widget, "response", G_CALLBACK(+[](GtkDialog* self, int response, gpointer) {
                     auto* answer = static_cast<MessageAnswer*>(
                         g_object_get_data(G_OBJECT(self), "tolvo-answer"));
                     // Taken out first, because the answer belongs to the dialog, which is
                     // destroyed before done runs.
                     auto done = std::move(answer->done);
                     // A moved-from std::function is left in an unspecified state; null makes a
                     // repeated response do nothing.
                     answer->done = nullptr;
                     gtk_widget_destroy(GTK_WIDGET(self));
                     if (done) done(response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK);
                   }),
                   nullptr);
  // Runs for answered and unanswered dialogs alike, so the set keeps no pointer to a destroyed
  // widget.
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget* self, gpointer data) {
                     static_cast<GtkState*>(data)->dialogs.erase(self);
                   }),
                   &state);
  gtk_widget_show_all(widget);
}

void GtkBackend::pick_folder(std::string title, std::function<void(std::optional<FilePath>)> done) {
  GtkState& state = *state_;
  GtkFileChooserNative* picker = gtk_file_chooser_native_new(
      title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  // A native chooser is not a widget in GTK's list of toplevels. The caller owns the reference,
  // and pickers takes it over; without that the chooser would leak or vanish while open.
  state.pickers.emplace_back(picker);
  auto* answer = new FolderAnswer{&state, std::move(done)};
  g_object_set_data_full(G_OBJECT(picker), "tolvo-answer", answer,
                         [](gpointer data) { delete static_cast<FolderAnswer*>(data); });
  g_signal_connect(
      picker, "response", G_CALLBACK(+[](GtkNativeDialog* self, int response, gpointer) {
        auto* answer =
            static_cast<FolderAnswer*>(g_object_get_data(G_OBJECT(self), "tolvo-answer"));
        std::optional<FilePath> chosen;
        // Only ACCEPT carries a folder; cancelling leaves chosen empty.
        g_autoptr(GFile) file = response == GTK_RESPONSE_ACCEPT
                                    ? gtk_file_chooser_get_file(GTK_FILE_CHOOSER(self))
                                    : nullptr;
        if (file) {
          // Null for a location without a local path, such as a remote share that is not mounted;
          // its URI is used instead.
          g_autofree char* path = g_file_get_path(file);
          if (path) {
            chosen = FilePath{std::filesystem::path(path)};
          } else {
            g_autofree char* uri = g_file_get_uri(file);
            if (uri) {
              // A URI that does not parse leaves chosen empty, just like cancelling.
              if (auto url = Url::parse(uri)) chosen = FilePath{*url};
            }
          }
        }
        auto done = std::move(answer->done);
        answer->done = nullptr;
        // Drops the picker, and its answer with it.
        std::erase_if(answer->state->pickers, [self](const auto& picker) {
          return picker.get() == GTK_FILE_CHOOSER_NATIVE(self);
        });
        if (done) done(std::move(chosen));
      }),
      nullptr);
  // Returns at once; the response arrives later through the main loop.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(picker));
}

}  // namespace tolvo::platform
