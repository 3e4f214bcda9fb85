// The device-side flash applet images that the tool uploads, one per chip kind, with their sizes.
#pragma once

#include <cstdint>

extern const uint8_t at91_applet[];
extern const uint32_t at91_applet_size;
extern const uint8_t sama5d2_applet[];
extern const uint32_t sama5d2_applet_size;
extern const uint8_t sama5d3_applet[];
extern const uint32_t sama5d3_applet_size;
