#include "kit/shell/real/gtk_dialogs.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <string>

namespace s3d::gtk {

namespace {

// gtk_init would switch every locale category to the user's, and a decimal comma in LC_NUMERIC would then leak
// into every number the program prints with the C library. Only the dialogs' own texts follow the user.
bool ready() {
    static const bool ok = [] {
        const char* current = std::setlocale(LC_ALL, nullptr);
        const std::string saved = current ? current : "C";
        gtk_disable_setlocale();
        const bool inited = gtk_init_check(nullptr, nullptr) != FALSE;
        std::setlocale(LC_ALL, saved.c_str());
        std::setlocale(LC_MESSAGES, "");
        return inited;
    }();
    return ok;
}

// gtk_dialog_run returns with the window still on screen until GTK gets to handle its destruction.
void settle() {
    while (gtk_events_pending()) gtk_main_iteration();
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
}

std::string workingDirectory() {
    std::string buffer(4096, '\0');
    while (!getcwd(buffer.data(), buffer.size())) {
        if (buffer.size() > (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.c_str();
}

// Windows reads "*.*" as every file; GTK would take it literally and hide names without a dot.
std::string globFor(const String& pattern) {
    const std::string utf8 = toUtf8(pattern);
    return utf8 == "*.*" ? "*" : utf8;
}

void present(GtkWidget* dialog) {
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_present(GTK_WINDOW(dialog));
}

// Calls the caller's function from the dialog's loop for as long as the object lives, and once more at its end.
class Ticker {
public:
    explicit Ticker(const Meanwhile& meanwhile) : meanwhile_(meanwhile) {
        if (meanwhile_) id_ = g_timeout_add(16, tick, this);
    }
    ~Ticker() {
        if (id_ != 0) g_source_remove(id_);
        if (meanwhile_) meanwhile_(true);
    }
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

private:
    static gboolean tick(gpointer self) {
        static_cast<Ticker*>(self)->meanwhile_(false);
        return G_SOURCE_CONTINUE;
    }
    const Meanwhile& meanwhile_;
    guint id_ = 0;
};

bool isEnter(const GdkEventKey* event) {
    const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
                       event->keyval == GDK_KEY_ISO_Enter;
    return enter && (event->state & gtk_accelerator_get_default_mod_mask()) == 0;
}

// GTK holds a button that is activated from the keyboard down until the key comes up, or for 250 ms when the key
// never does, before it counts as clicked. The file chooser activates its Save button once for the Return in its
// name entry and once more, with no key to come up, after it has looked at the name: half a second in all before
// the dialog answers. Here the Return in the name entry and the chooser's request to answer are answered at once.
gboolean acceptOnEnter(GtkWidget* dialog, GdkEventKey* event, gpointer) {
    if (!isEnter(event)) return FALSE;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    if (focus == nullptr || std::strcmp(G_OBJECT_TYPE_NAME(focus), "GtkFileChooserEntry") != 0) return FALSE;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    return TRUE;
}

void acceptWhenRequested(GtkWidget*, gpointer dialog) { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT); }

GtkWidget* findChooserWidget(GtkWidget* widget) {
    if (GTK_IS_FILE_CHOOSER_WIDGET(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* c = children; c != nullptr && found == nullptr; c = c->next) found = findChooserWidget(GTK_WIDGET(c->data));
    g_list_free(children);
    return found;
}

gboolean closeOnEnter(GtkWidget* dialog, GdkEventKey* event, gpointer) {
    if (!isEnter(event)) return FALSE;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    return TRUE;
}

}  // namespace

Optional<String> saveFileDialog(const Array<FileFilter>& filters, const String& title, const String& initialFolder,
                                const Meanwhile& meanwhile) {
    if (!ready()) return std::nullopt;
    const std::string cwdBefore = workingDirectory();

    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        toUtf8(title).c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, g_dgettext("gtk30", "_Cancel"),
        GTK_RESPONSE_CANCEL, g_dgettext("gtk30", "_Save"), GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (const FileFilter& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, toUtf8(f.description).c_str());
        gtk_file_filter_add_pattern(filter, globFor(f.pattern).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    if (!initialFolder.empty()) {
        if (gchar* folder = g_filename_from_utf8(toUtf8(initialFolder).c_str(), -1, nullptr, nullptr, nullptr)) {
            gtk_file_chooser_set_current_folder(chooser, folder);
            g_free(folder);
        }
    }

    g_signal_connect(dialog, "key-press-event", G_CALLBACK(acceptOnEnter), nullptr);
    if (GtkWidget* widget = findChooserWidget(dialog))
        g_signal_connect(widget, "response-requested", G_CALLBACK(acceptWhenRequested), dialog);

    const Ticker ticker(meanwhile);
    present(dialog);
    Optional<String> chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
            // A name that has no UTF-8 form could not be opened again from the converted text: no path then.
            if (gchar* utf8 = g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr)) {
                chosen = fromUtf8(utf8);
                g_free(utf8);
            }
            g_free(name);
        }
    }
    gtk_widget_destroy(dialog);
    settle();

    // The package writer finds its template folder relative to the working directory.
    if (!cwdBefore.empty() && workingDirectory() != cwdBefore) {
        [[maybe_unused]] const int ignored = chdir(cwdBefore.c_str());
    }
    return chosen;
}

void showMessageBox(const String& caption, const String& text, const Meanwhile& meanwhile) {
    if (!ready()) return;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s",
                                               toUtf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), toUtf8(caption).c_str());
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    g_signal_connect(dialog, "key-press-event", G_CALLBACK(closeOnEnter), nullptr);
    const Ticker ticker(meanwhile);
    present(dialog);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    settle();
}

}  // namespace s3d::gtk
