// The logo image, embedded so the program needs no data file to show it.
#pragma once

namespace tamblix::gui {

constexpr int LOGO_WIDTH = 152;
constexpr int LOGO_HEIGHT = 44;
extern const char* const LOGO_PNG_BASE64;

}  // namespace tamblix::gui
