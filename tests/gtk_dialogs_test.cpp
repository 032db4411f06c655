#include "kit/shell/real/gtk_dialogs.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "app/export_dialog.hpp"
#include "tests/support/real_session.hpp"
#include "tests/support/x11_driver.hpp"

using namespace tessaline::xdrive;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const s3d::Array<s3d::FileFilter> filters = {
    {u"PowerPoint(*.pptx)", u"*.pptx"}, {u"Zip File(*.zip)", u"*.zip"}, {u"All File(*.*)", u"*.*"}};
const s3d::String title = u"名前をつけて保存";

// The dialogs block the calling thread, so a user on a second thread answers them.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        if (!X11Driver::displayAvailable()) GTEST_SKIP() << "no X display";
        // The user's connection is opened here, before GTK opens its own: GDK grabs the server while it sets up its
        // display and then takes Xlib's global lock, which an XOpenDisplay on another thread holds while it waits
        // for the grabbed server to answer.
        driver.emplace();
        setenv("GSETTINGS_BACKEND", "memory", 0);  // no session bus under Xvfb to store the chooser's settings
        dir = fs::temp_directory_path() / ("gtk-dialogs-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        if (user.joinable()) user.join();
        if (!dir.empty()) fs::remove_all(dir);
    }

    void answer(std::function<void(X11Driver&)> act) {
        user = std::thread([act = std::move(act), this] {
            try {
                act(*driver);
            } catch (const std::exception& e) {
                failure = e.what();
                rescue(*driver);
            }
        });
    }
    // Unblocks the test thread when the user's script went wrong.
    static void rescue(X11Driver& d) {
        for (int round = 0; round < 3; ++round)
            for (const auto& w : d.listWindows())
                if (w.viewable && d.findDialog(w.title, 0ms) == w.id) {
                    d.focus(w.id);
                    d.key("Escape");
                }
    }
    void finish() {
        user.join();
        EXPECT_EQ(failure, "");
    }

    // Waits until the dialog has drawn itself and settled; throws when it does not.
    static Screenshot settled(X11Driver& d, WindowId dialog) {
        auto shot = d.waitSettled(dialog, patience);
        if (!shot) throw DriverError("the dialog never settled");
        return *shot;
    }

    // The name entry completes as it is typed; a Return that comes before the completion settled is taken by it,
    // so the Return is repeated, each time once the dialog has settled, until `done` says the dialog moved on.
    static void enterPath(X11Driver& d, WindowId chooser, const std::string& path, const std::function<bool()>& done) {
        settled(d, chooser);
        d.type(path);
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (!d.waitSettled(chooser, patience)) break;
            d.key("Return");
            if (waitUntil(done, 10s)) return;
        }
        if (done()) return;
        throw DriverError("the dialog did not take the path");
    }

    std::optional<X11Driver> driver;  // used by one thread at a time: the user's while it runs
    fs::path dir;
    std::thread user;
    std::string failure;
};

// The chooser's filters as GTK holds them: each one's name, as its list shows it, and the patterns it matches.
using Offered = std::vector<std::pair<std::string, std::vector<std::string>>>;

Offered offeredFilters(GtkFileChooser* chooser) {
    Offered out;
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    for (GSList* f = filters; f != nullptr; f = f->next) {
        GVariant* filter = g_variant_ref_sink(gtk_file_filter_to_gvariant(GTK_FILE_FILTER(f->data)));
        const gchar* name = nullptr;
        GVariantIter* rules = nullptr;
        g_variant_get(filter, "(&sa(us))", &name, &rules);
        auto& patterns = out.emplace_back(name, std::vector<std::string>{}).second;
        guint32 kind = 0;
        const gchar* text = nullptr;
        while (g_variant_iter_next(rules, "(u&s)", &kind, &text))
            patterns.push_back(kind == 0 ? text : "mime:" + std::string(text));
        g_variant_iter_free(rules);
        g_variant_unref(filter);
    }
    g_slist_free(filters);
    return out;
}

}  // namespace

// The exports' own dialog, through the real backend: read on this thread from within the chooser's loop, then
// cancelled.
TEST_F(Dialogs, TheExportsDialogOffersPowerPointZipAndAllFilesInThatOrder) {
    const RealSession session;
    ASSERT_TRUE(session);
    struct Seen {
        Offered filters;
        std::string chosen;
    } seen;
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            GList* windows = gtk_window_list_toplevels();
            GtkWidget* chooser = nullptr;
            for (GList* w = windows; w != nullptr; w = w->next)
                if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
                    chooser = GTK_WIDGET(w->data);
            g_list_free(windows);
            if (chooser == nullptr) return G_SOURCE_CONTINUE;
            auto& seen = *static_cast<Seen*>(data);
            seen.filters = offeredFilters(GTK_FILE_CHOOSER(chooser));
            if (GtkFileFilter* f = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser)))
                seen.chosen = gtk_file_filter_get_name(f);
            gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
            return G_SOURCE_REMOVE;
        },
        &seen);
    EXPECT_FALSE(askPackagePath());
    const Offered expected = {
        {"PowerPoint(*.pptx)", {"*.pptx"}}, {"Zip File(*.zip)", {"*.zip"}}, {"All File(*.*)", {"*"}}};
    EXPECT_EQ(seen.filters, expected);
    EXPECT_EQ(seen.chosen, "PowerPoint(*.pptx)");
}

TEST_F(Dialogs, SaveDialogReturnsTheTypedPathAndKeepsTheWorkingDirectory) {
    const std::string target = (dir / "出力 1.pptx").string();
    answer([&](X11Driver& d) {
        const WindowId chooser = d.focusDialog(s3d::toUtf8(title));
        enterPath(d, chooser, target, [&] { return d.waitClosed(chooser, 0ms); });
    });
    const auto cwd = fs::current_path();
    const auto path = s3d::gtk::saveFileDialog(filters, title, s3d::fromUtf8(dir.string()));
    finish();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, s3d::fromUtf8(target));
    EXPECT_EQ(fs::current_path(), cwd);
    EXPECT_FALSE(fs::exists(target)) << "the dialog only names the file";
}

// Return on a folder's name opens the folder, as GTK's chooser does, rather than answering with the folder.
TEST_F(Dialogs, ReturnOnAFolderOpensItAndTheNextNameIsSavedThere) {
    fs::create_directories(dir / "sub");
    answer([&](X11Driver& d) {
        const WindowId chooser = d.focusDialog(s3d::toUtf8(title));
        settled(d, chooser);
        d.type((dir / "sub").string());
        const Screenshot typed = settled(d, chooser);
        d.key("Return");
        // The chooser shows the folder, or is gone when it answered with it.
        if (d.waitForPicture(chooser, patience, [&](const Screenshot& s) { return s.pixels != typed.pixels; }))
            d.waitSettled(chooser, patience);
        if (d.waitClosed(chooser, 0ms)) throw DriverError("the chooser answered with the folder");
        enterPath(d, chooser, "inside.pptx", [&] { return d.waitClosed(chooser, 0ms); });
    });
    const auto path = s3d::gtk::saveFileDialog(filters, title, s3d::fromUtf8(dir.string()));
    finish();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, s3d::fromUtf8((dir / "sub" / "inside.pptx").string()));
}

TEST_F(Dialogs, EscapeCancelsTheSaveDialog) {
    answer([&](X11Driver& d) {
        d.focusDialog(s3d::toUtf8(title));
        d.key("Escape");
    });
    EXPECT_FALSE(s3d::gtk::saveFileDialog(filters, title, u""));
    finish();
}

TEST_F(Dialogs, AnExistingFileIsReplacedOnlyAfterAsking) {
    const std::string target = (dir / "old.pptx").string();
    std::ofstream(target) << "keep";
    answer([&](X11Driver& d) {
        const WindowId chooser = d.focusDialog(s3d::toUtf8(title));
        // The question comes as a second dialog above the chooser.
        std::optional<WindowId> question;
        enterPath(d, chooser, target, [&] {
            for (const auto& w : d.listWindows())
                if (w.viewable && w.id != chooser && d.findDialog(w.title, 0ms) == w.id) question = w.id;
            return question.has_value() || d.waitClosed(chooser, 0ms);
        });
        if (!question) throw DriverError("no question before replacing");
        d.focus(*question);
        if (!d.waitForPicture(*question, patience, [](const Screenshot& s) { return s.hasDarkPixel(); }))
            throw DriverError("the question showed no text");
        d.key("Return");
    });
    const auto path = s3d::gtk::saveFileDialog(filters, title, u"");
    finish();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, s3d::fromUtf8(target));
}

TEST_F(Dialogs, MessageBoxShowsTheTextUnderItsCaptionAndClosesWithEnter) {
    WindowId box = 0;
    bool drewText = false;
    answer([&](X11Driver& d) {
        box = d.focusDialog("tessaline ver.0.3");
        drewText = d.waitForPicture(box, patience, [](const Screenshot& s) { return s.hasDarkPixel(); }).has_value();
        d.key("Return");
    });
    s3d::gtk::showMessageBox(u"tessaline ver.0.3", u"出力しました");
    finish();
    EXPECT_TRUE(drewText);
    EXPECT_TRUE(driver->waitClosed(box, 0ms)) << "gone from the screen when the call returns";
}

TEST(DialogsWithoutDisplay, ReturnAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            s3d::gtk::showMessageBox(u"c", u"t");
            std::exit(s3d::gtk::saveFileDialog(filters, title, u"") ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
