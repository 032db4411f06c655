#pragma once

#include "kit/core/string.hpp"
#include "kit/core/types.hpp"

// The save dialog both exports show: a full path, or none when the user cancelled.
s3d::Optional<s3d::String> askPackagePath();
