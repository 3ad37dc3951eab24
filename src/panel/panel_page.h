#pragma once
#include <string>

namespace ombrix {

// The control panel page, byte for byte as src/panel/panel.html holds it (embedded into
// the program when it is built).
std::string panelPage();

}  // namespace ombrix
