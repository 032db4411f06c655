#pragma once

#include "app/data.hpp"
#include "app/scene_director.hpp"

using SceneDirector = ham::SceneManager<s3d::String, Data>;

class MainScene : public ham::SceneBase<s3d::String, Data> {
public:
    void setUp() override;
    void step() override;
    void render() override;
};
