#pragma once
// Window descriptions for the substitute's window server, and a fixture that checks every
// lookup leaves no object behind.

#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "apple/substitute/control.h"

namespace orvane_tests {

inline CFTypeRef i32(std::int32_t v) { return substitute::make_number(kCFNumberSInt32Type, v); }
inline CFTypeRef i64(std::int64_t v) { return substitute::make_number(kCFNumberSInt64Type, v); }
inline CFTypeRef f64(double v) { return substitute::make_number(kCFNumberFloat64Type, 0, v); }
inline CFTypeRef text(std::string bytes) { return substitute::make_raw_string(std::move(bytes)); }
inline CFTypeRef rect(double x, double y, double width, double height) {
    return substitute::make_dictionary({{"X", f64(x)}, {"Y", f64(y)}, {"Width", f64(width)},
                                        {"Height", f64(height)}});
}
inline CFTypeRef dict(std::vector<std::pair<std::string, CFTypeRef>> members) {
    return substitute::make_dictionary(std::move(members));
}

// A window as the window server describes one; members given as nullptr are left out.
struct Window {
    CFTypeRef owner_pid = nullptr;
    CFTypeRef bounds = nullptr;
    CFTypeRef name = nullptr;
    CFTypeRef owner_name = nullptr;
    CFTypeRef number = nullptr;
};
inline CFTypeRef window(const Window& w) {
    return dict({{"kCGWindowOwnerPID", w.owner_pid},
                 {"kCGWindowBounds", w.bounds},
                 {"kCGWindowName", w.name},
                 {"kCGWindowOwnerName", w.owner_name},
                 {"kCGWindowNumber", w.number},
                 {"kCGWindowLayer", i32(0)}});
}

class SubstituteTest : public testing::Test {
protected:
    void SetUp() override {
        unsetenv("DISPLAY");  // the window server answers from scripts only
        substitute::reset();
        live_at_start_ = substitute::live_objects();
    }
    void TearDown() override {
        substitute::reset();  // drops the scripted list
        EXPECT_EQ(substitute::live_objects(), live_at_start_) << "an object was not released";
    }
    long live_at_start_ = 0;
};

}  // namespace orvane_tests
