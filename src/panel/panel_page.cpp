/*
 * Copies the embedded page bytes into a new string, using their separately linked length.
 */
#include "panel/panel_page.h"

#include <cstddef>

namespace ombrix {

extern const unsigned char panelPageBytes[];
extern const std::size_t panelPageSize;

std::string panelPage() { return std::string(reinterpret_cast<const char*>(panelPageBytes), panelPageSize); }

}  // namespace ombrix
