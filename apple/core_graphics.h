#pragma once
// Our declarations of the two CoreGraphics window-server calls the programs use.

#include <cstdint>

#include "apple/core_foundation.h"

using CGFloat = double;  // LP64
struct CGPoint {
    CGFloat x;
    CGFloat y;
};
struct CGSize {
    CGFloat width;
    CGFloat height;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
};
using CGWindowID = std::uint32_t;
using CGWindowListOption = std::uint32_t;

inline constexpr CGWindowListOption kCGWindowListOptionOnScreenOnly = 1;
inline constexpr CGWindowListOption kCGWindowListExcludeDesktopElements = 16;
inline constexpr CGWindowID kCGNullWindowID = 0;

extern "C" {

// Create rule: an array of window dictionaries, front to back; NULL outside a GUI session.
CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relativeToWindow);

// Reads the members "X", "Y", "Width" and "Height".
bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dict, CGRect* rect);

}  // extern "C"
