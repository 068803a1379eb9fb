// Built where libxcb is missing: there is no desktop to read.

#include "apple/substitute/desktop/desktop.h"

namespace substitute {

std::shared_ptr<DesktopSession> open_desktop() { return nullptr; }

}  // namespace substitute
