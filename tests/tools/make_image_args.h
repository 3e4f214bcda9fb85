// Command line of the make-image tool, parsed into an image builder so that
// tests can check it without running the program.
#pragma once

#include <string>
#include <vector>

#include "tests/tools/image_builder.h"

namespace fwtest {

struct MakeImageArgs {
    ImageBuilder image;
    std::string out;
    bool help = false;
};

extern const char MAKE_IMAGE_USAGE[];

// False with err set on a malformed command line or an unreadable input file.
bool parseMakeImageArgs(const std::vector<std::string>& args, MakeImageArgs& result, std::string& err);

} // namespace fwtest
