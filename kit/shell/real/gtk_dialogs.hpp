#pragma once

#include <functional>

#include "kit/shell/dialog.hpp"

// The real backend's dialogs, on GTK 3. They run their own modal loop on the calling thread; `meanwhile`, when
// given, is called from that loop about 60 times a second while the dialog is up (`gone` false), and once more
// when it is gone from the screen (`gone` true), so that the caller's own window can keep itself painted.
namespace s3d::gtk {

using Meanwhile = std::function<void(bool gone)>;

Optional<String> saveFileDialog(const Array<FileFilter>& filters, const String& title, const String& initialFolder,
                                const Meanwhile& meanwhile = {});
void showMessageBox(const String& caption, const String& text, const Meanwhile& meanwhile = {});

}  // namespace s3d::gtk
