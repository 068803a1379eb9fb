/*
 * Gives callers one shared seam, constructed once even under concurrent first calls.
 */
#include "apple/substitute/test_seam.h"

namespace substitute {

TestSeam& test_seam() {
    static TestSeam* const seam = new TestSeam();
    return *seam;
}

}  // namespace substitute
