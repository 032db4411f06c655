#pragma once

#include "kit/string.hpp"
#include "kit/types.hpp"

// The save dialog both exports show: a full path, or none when the user cancelled.
s3d::Optional<s3d::String> askPackagePath();
