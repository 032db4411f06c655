#pragma once

#include <cstdint>
#include <optional>

#include "app/data.hpp"
#include "app/panels.hpp"
#include "app/scene_director.hpp"
#include "kit/shell/graphics.hpp"

using SceneDirector = ham::SceneManager<s3d::String, Data>;

// The client area; the preview shows the slide's proportions (checked where the window is sized).
inline constexpr std::int32_t previewWidth = 960;
inline constexpr std::int32_t previewHeight = 540;

class MainScene : public ham::SceneBase<s3d::String, Data> {
public:
    void setUp() override;
    void step() override;
    void render() override;

    // Each returns its result for the message box; a cancelled save dialog is false.
    bool loadLines(const s3d::String& path, s3d::Array<LineGroup>& lineGroups);
    bool saveLines(std::int32_t thicknessQuarterPoints, const s3d::Optional<s3d::Color32>& forcedColor);
    bool saveDots(const s3d::String& picturePath);

private:
    std::optional<ScenePanels> m_panels;  // from setUp on
};

// "{0} pt" with the number in fmt's general notation: 1 gives "1 pt", 1.25 gives "1.25 pt".
s3d::String pointLabel(double points);
void assignBlack(s3d::Optional<s3d::Color32>& color);
// The camera of the preview: the eye `distance` from lookAt at pitch viewAngles.x and yaw viewAngles.y.
s3d::Camera3D previewCamera(const s3d::Point3D& viewAngles, double distance, const s3d::Point3D& lookAt,
                            double fovDegrees);
