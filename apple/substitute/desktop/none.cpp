// Built where libxcb is missing: there is no desktop to read.

#include "apple/substitute/desktop/desktop.h"

namespace substitute {

std::optional<DesktopSnapshot> read_desktop() { return std::nullopt; }

}  // namespace substitute
