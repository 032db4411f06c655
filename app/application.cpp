/*
 * Runs the scenes over the shared Data, starting with MainScene.
 */
#include "app/main_scene.hpp"
#include "kit/shell/system.hpp"

void applicationMain() { ham::runScenes<s3d::String, Data, MainScene>(u"MainScene"); }
