// The image builder lives with the other test tools.
#pragma once

#include "tests/tools/image_builder.h"
