#pragma once
// Holds the one reference that a Create or Copy call hands over and releases it exactly once.
// Get results are borrowed and never go into an owner.

#include <string_view>
#include <utility>

#include "apple/core_foundation.h"

namespace apple {

template <typename Ref>
class CfOwner {
public:
    CfOwner() noexcept = default;
    CfOwner(CfOwner&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    CfOwner& operator=(CfOwner&& other) noexcept {
        if (this != &other) {
            release();
            ref_ = std::exchange(other.ref_, nullptr);
        }
        return *this;
    }
    CfOwner(const CfOwner&) = delete;
    CfOwner& operator=(const CfOwner&) = delete;
    ~CfOwner() { release(); }

    Ref get() const noexcept { return ref_; }
    explicit operator bool() const noexcept { return ref_ != nullptr; }

private:
    template <typename R>
    friend CfOwner<R> adopt_cf(R ref) noexcept;

    explicit CfOwner(Ref ref) noexcept : ref_(ref) {}

    void release() noexcept {
        if (ref_ != nullptr) CFRelease(ref_);
        ref_ = nullptr;
    }

    Ref ref_ = nullptr;
};

// Takes over a reference the caller already owns (a Create or Copy result, possibly NULL).
template <typename Ref>
[[nodiscard]] CfOwner<Ref> adopt_cf(Ref ref) noexcept {
    return CfOwner<Ref>(ref);
}

// A new string from UTF-8 bytes; empty when CoreFoundation could not make one.
[[nodiscard]] inline CfOwner<CFStringRef> create_cf_string(std::string_view utf8) {
    return adopt_cf(CFStringCreateWithBytes(kCFAllocatorDefault,
                                            reinterpret_cast<const UInt8*>(utf8.data()),
                                            static_cast<CFIndex>(utf8.size()),
                                            kCFStringEncodingUTF8, false));
}

}  // namespace apple
