// reset() for tests, which link every part of the substitute.

#include "apple/substitute/control.h"
#include "apple/substitute/internal.h"

namespace substitute {

void reset() {
    reset_object_controls();
    reset_preference_controls();
    reset_window_server_controls();
    reset_autorelease_controls();
}

}  // namespace substitute
