#pragma once

#include "kit/core/string.hpp"
#include "kit/core/types.hpp"

namespace s3d {

struct FileFilter {
    String description;  // "PowerPoint(*.pptx)"
    String pattern;      // "*.pptx"
};

// Modal. Asks before an existing file is replaced and leaves the working directory as it was. A full path with "/"
// separators, or none when cancelled. An empty initial folder means the dialog's own default.
Optional<String> saveFileDialog(const Array<FileFilter>& filters, const String& title, const String& initialFolder);

// Modal, one OK button, the window title as caption; returns when the user closed it.
void showMessageBox(const String& text);

}  // namespace s3d
