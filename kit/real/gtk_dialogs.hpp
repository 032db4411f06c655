#pragma once

#include "kit/dialog.hpp"

// The real backend's dialogs, on GTK 3. They run their own modal loop on the calling thread.
namespace s3d::gtk {

Optional<String> saveFileDialog(const Array<FileFilter>& filters, const String& title, const String& initialFolder);
void showMessageBox(const String& caption, const String& text);

}  // namespace s3d::gtk
