#pragma once
// The macOS lookup: the window server's on-screen list, the workspace's frontmost
// application, and a typed reader for the properties of one window description.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "apple/core_foundation.h"
#include "orvane/common/platform_api.h"

namespace orvane {

struct Number {
    std::int64_t value;
};
struct Bool {
    bool value;
};
struct String {
    std::string value;
};
struct Rect {
    WindowBounds value;
};
struct Unknown {};

// One window property, owning its data; nothing in it refers to the dictionary.
using DictValue = std::variant<Number, Bool, String, Rect, Unknown>;

// Reads `key` (UTF-8) from a borrowed window dictionary. Anything unusable is Unknown; a
// number of another storage type and a value of another type also write a Diagnostic line.
DictValue get_from_dict(CFDictionaryRef dict, std::string_view key);

// The string's UTF8String up to its first NUL, decoded lossily; empty for nil.
std::string nsstring_to_utf8(CFStringRef string);

class MacPlatformApi final : public PlatformApi {
public:
    std::optional<FrontWindowInfo> get_active_window() const override;
};

}  // namespace orvane
