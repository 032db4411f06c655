/*
 * Forwards the public dialog calls to the installed backend, and captions the message box with the
 * current window title.
 */
#include "kit/shell/dialog.hpp"

#include "kit/shell/backend.hpp"
#include "kit/shell/system.hpp"

namespace s3d {

Optional<String> saveFileDialog(const Array<FileFilter>& filters, const String& title, const String& initialFolder) {
    return detail::backend().saveFileDialog(filters, title, initialFolder);
}

void showMessageBox(const String& text) { detail::backend().showMessageBox(windowTitle(), text); }

}  // namespace s3d
