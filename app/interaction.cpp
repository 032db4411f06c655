/*
 * Runs the main scene's frame. step reads the panels, the keys, the wheel, the right-button drag
 * and dropped files into the shared Data, and render draws the preview from that Data. A dropped
 * mqo file replaces the line groups through loadLines, and any other dropped file becomes a dot
 * export. The save button projects the line groups into a package through saveLines. The view
 * angles are kept twice: baseViewAngles holds the view set by the last preset or finished drag,
 * and viewAngles follows the current drag from it.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "app/dot_export.hpp"
#include "app/export_dialog.hpp"
#include "app/line_export.hpp"
#include "app/main_scene.hpp"
#include "app/model_loading.hpp"
#include "document/mqo_document_reader.hpp"
#include "kit/core/string_helpers.hpp"
#include "kit/core/text_reader.hpp"
#include "kit/shell/dialog.hpp"
#include "kit/shell/graphics.hpp"
#include "kit/shell/input.hpp"
#include "kit/shell/system.hpp"
#include "package/package_writer.hpp"

using namespace s3d;

namespace {

constexpr double halfPi = std::numbers::pi / 2.0;

// The export's message; a failure caused by a template part the package writer could not read names that part on
// a second line. Taken after every export, so it never outlives the one that set it.
String exportMessage(bool written, const String& failure) {
    const String unreadPart = takeUnreadTemplatePart();
    if (written) return u"出力しました";
    return unreadPart.empty() ? failure : failure + u"\nテンプレートを読み込めません: " + unreadPart;
}

}  // namespace

String pointLabel(double points) { return fromUtf8(fmt::format("{:g} pt", points)); }

void assignBlack(Optional<Color32>& color) { color = Color32{0, 0, 0, 255}; }

Camera3D previewCamera(const Point3D& viewAngles, double distance, const Point3D& lookAt, double fovDegrees) {
    Camera3D camera;
    camera.fovDegrees = fovDegrees;
    camera.up = {0.0, 1.0, 0.0};
    // A positive pitch tilts forward downward, since its y is -sin a, which lifts the eye above
    // the look-at point; yaw turns forward about the y axis.
    const double a = viewAngles.x, b = viewAngles.y, d = distance;
    // From the eye towards the look-at point.
    const Point3D forward{std::cos(a) * std::sin(b), -std::sin(a), std::cos(a) * std::cos(b)};
    // At pitch 0 and yaw 0, forward is (0, 0, 1), so at distance 1000 the eye is lookAt minus (0,
    // 0, 1000).
    camera.position = {lookAt.x - d * forward.x, lookAt.y - d * forward.y, lookAt.z - d * forward.z};
    camera.target = lookAt;
    // At the wheel's floor the eye sits on the look-at point: keep looking the way the angles say, as the export does.
    if (d == 0.0) camera.target = {lookAt.x + forward.x, lookAt.y + forward.y, lookAt.z + forward.z};
    return camera;
}

void MainScene::step() {
    DisplayPanel& display = m_panels->display;
    LinePanel& line = m_panels->line;
    DotPanel& dot = m_panels->dot;

    // Frame 1234 shows "*,234f" and frame 7 shows "*,007f".
    display.tx1.text = u"*," + padLeft(formatInt(std::int64_t(frameCount() % 1000)), 3, u'0') + u"f";
    display.txfps.text = formatInt(framesPerSecond());
    // The slider counts quarter points: a value of 4 shows "1 pt" and 5 shows "1.25 pt".
    line.thicknessText.text = pointLabel(sliderValueInt(line.thicknessSlider) * 0.25);
    // The button moves the slider before the label reads it, so the label shows 30 in the same
    // frame.
    if (buttonPushed(line.btSet30)) setSliderValue(line.fovSlider, 30.0);
    line.fovText.text = formatInt(sliderValueInt(line.fovSlider));
    dot.alphaMinText.text = formatInt(sliderValueInt(dot.alphaMinSlider));

    // A preset sets both copies of the angles, so a drag after it starts from the preset view.
    const auto preset = [this](Key key, double pitch, double yaw) {
        if (!keyDown(key)) return;
        data->viewAngles.x = pitch;
        data->viewAngles.y = yaw;
        data->baseViewAngles = data->viewAngles;
    };
    // F1 looks straight down, since pitch pi/2 makes forward (0, -1, 0); F2 looks along +z and F3
    // along -x. When several keys fire in one frame, the later call wins.
    preset(Key::F1, halfPi, 0.0);
    preset(Key::F2, 0.0, 0.0);
    preset(Key::F3, 0.0, -halfPi);

    if (hasDroppedPaths()) {
        // Each dropped path gets its own message box, and a second mqo file in the same drop
        // replaces the first one's lines.
        for (const String& path : takeDroppedPaths()) {
            if (fileExtension(path) == u"mqo") {
                data->lineGroups.clear();
                showMessageBox(loadLines(path, data->lineGroups) ? u"読み込みしました" : u"読み込みに失敗しました");
            } else {
                // Any file not ending in mqo is taken as a picture and opens the save dialog.
                showMessageBox(exportMessage(saveDots(path), u"出力に失敗しました"));
            }
        }
    }

    const PixelPos cursor = cursorPos();
    if (const std::int32_t notches = wheelSteps(); notches != 0) {
        // Each notch moves the eye 20 units. The distance stops at 0, so -3 notches from 40 give 0
        // rather than -20.
        data->distance += notches * 20.0;
        if (data->distance <= 0.0) data->distance = 0.0;
    }

    const bool held = keyHeld(Key::MouseR);
    if (held && data->dragStart) {
        const PixelPos start = *data->dragStart;
        // Angles are measured from where the drag began, against the base angles: 100 pixels to
        // the right add 1 radian of yaw, and yaw is never wrapped.
        data->viewAngles.y = data->baseViewAngles.y + (cursor.x - start.x) * 0.01;
        // Pitch is held within plus or minus pi/2, so the view never turns over the pole.
        data->viewAngles.x = std::clamp(data->baseViewAngles.x + (cursor.y - start.y) * 0.01, -halfPi, halfPi);
    } else if (held) {
        data->dragStart = cursor;
    } else if (data->dragStart) {
        data->baseViewAngles = data->viewAngles;
        data->dragStart.reset();
    }

    if (buttonPushed(line.btSave)) {
        Optional<Color32> color;
        // The checkbox forces black for the export just as render forces it for the preview;
        // unchecked, each group keeps its own colour.
        if (checkBoxChecked(line.cbForceCol, 0)) assignBlack(color);
        const std::int32_t thickness = sliderValueInt(line.thicknessSlider);
        showMessageBox(exportMessage(saveLines(thickness, color), u"失敗しました"));
    }
}

void MainScene::render() {
    const LinePanel& line = m_panels->line;

    setCamera3D(previewCamera(data->viewAngles, data->distance, data->lookAt, sliderValueInt(line.fovSlider)));

    if (checkBoxChecked(m_panels->display.cbAxis, 0)) {
        // Axes 100 units long from the origin: x in red, y in green, z in blue.
        drawSegment3D({{0, 0, 0}, {100, 0, 0}}, {255, 0, 0, 255});
        drawSegment3D({{0, 0, 0}, {0, 100, 0}}, {0, 128, 0, 255});
        drawSegment3D({{0, 0, 0}, {0, 0, 100}}, {0, 0, 255, 255});
    }

    for (const LineGroup& group : data->lineGroups) {
        const Color32 color = checkBoxChecked(line.cbForceCol, 0) ? Color32{0, 0, 0, 255} : group.color;
        for (const Segment3D& segment : group.lines) drawSegment3D(segment, color);
    }
}

// What a dropped document, a dropped picture and the export button start: each reports on the print overlay
// what made it fail.

bool MainScene::loadLines(const String& path, Array<LineGroup>& lineGroups) {
    try {
        MqoDocument document;
        TextReader reader(path);
        if (!readMqoDocument(reader, document)) {
            printLine(u"makeLines load error");
            return false;
        }
        // Segments are appended, which is why step clears the groups first when a model replaces
        // the old one.
        appendDocumentLines(document, lineGroups);
        // The document's camera distance is used only when it is positive, so a camera sitting on
        // its look-at point keeps the previous distance. The look-at point is mirrored in z, as
        // the segments are.
        const double d = point3DDistance(document.scene.cameraPosition, document.scene.lookAt);
        if (d > 0.0) data->distance = d;
        data->lookAt = flipZ(document.scene.lookAt);
        return true;
    } catch (...) {
        printLine(u"loadLines exception");
        return false;
    }
}

bool MainScene::saveLines(std::int32_t thicknessQuarterPoints, const Optional<Color32>& forcedColor) {
    // The dialog comes first, so a cancel skips the projection and reports failure.
    const auto path = askPackagePath();
    if (!path) return false;
    try {
        const std::int32_t fovDegrees = sliderValueInt(m_panels->line.fovSlider);
        const auto shapes =
            projectLineGroups(data->lineGroups, data->viewAngles, data->distance, fovDegrees, forcedColor);
        // Only line shapes go in, and the thickness in quarter points goes to the package writer.
        return savePptx({}, shapes, *path, thicknessQuarterPoints);
    } catch (...) {
        printLine(u"saveLines exception");
        return false;
    }
}

bool MainScene::saveDots(const String& picturePath) {
    const auto path = askPackagePath();
    if (!path) return false;
    // With no option selected, the key mode is 0 and no pixel is dropped for its colour.
    const std::int32_t keyMode = radioSelection(m_panels->dot.rbBmpMode).value_or(0);
    const std::int32_t alphaMin = sliderValueInt(m_panels->dot.alphaMinSlider);
    return makeDots(picturePath, *path, keyMode, alphaMin);
}
