/*
 * Asks for an export path through the save dialog, offering pptx, zip or any file.
 */
#include "app/export_dialog.hpp"

#include "kit/shell/dialog.hpp"

s3d::Optional<s3d::String> askPackagePath() {
    static const s3d::Array<s3d::FileFilter> filters{
        {u"PowerPoint(*.pptx)", u"*.pptx"},
        {u"Zip File(*.zip)", u"*.zip"},
        {u"All File(*.*)", u"*.*"},
    };
    return s3d::saveFileDialog(filters, u"名前をつけて保存", u"");
}
