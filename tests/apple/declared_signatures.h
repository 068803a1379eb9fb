#pragma once
// The documented signature of every call we declare, with integer types spelled as the
// fundamental types they are on LP64 macOS. Included once beside our declarations
// (declarations_layout.cpp, compiled here and for both macOS targets) and, on a Mac, once
// beside Apple's own headers (sdk_signatures.cpp): both must compile, so ours match the SDK.
// Before including, the includer names the runtime's two pointer types: ClassRef and
// SelRef.

#include <type_traits>

namespace declared_signatures {

// Apple's headers make CFNumberType and CGWindowListOption enumerations over an integer type;
// a call passes them as that integer.
template <typename T, bool = std::is_enum_v<T>>
struct Plain {
    using type = T;
};
template <typename T>
struct Plain<T, true> {
    using type = std::underlying_type_t<T>;
};
template <typename Function>
struct Shape;
template <typename Result, typename... Parameters>
struct Shape<Result (*)(Parameters...)> {
    using type = typename Plain<Result>::type (*)(typename Plain<Parameters>::type...);
};

}  // namespace declared_signatures

#define DECLARED_AS(function, ...)                                                          \
    static_assert(std::is_same_v<declared_signatures::Shape<decltype(&function)>::type, \
                                 __VA_ARGS__>,                                           \
                  #function " is not declared as documented")

DECLARED_AS(CFRelease, void (*)(CFTypeRef));
DECLARED_AS(CFGetTypeID, unsigned long (*)(CFTypeRef));
DECLARED_AS(CFNumberGetTypeID, unsigned long (*)());
DECLARED_AS(CFBooleanGetTypeID, unsigned long (*)());
DECLARED_AS(CFStringGetTypeID, unsigned long (*)());
DECLARED_AS(CFDictionaryGetTypeID, unsigned long (*)());
DECLARED_AS(CFStringCreateWithBytes,
            CFStringRef (*)(CFAllocatorRef, const unsigned char*, long, unsigned int, unsigned char));
DECLARED_AS(CFNumberCreate, CFNumberRef (*)(CFAllocatorRef, long, const void*));
DECLARED_AS(CFNumberGetValue, unsigned char (*)(CFNumberRef, long, void*));
DECLARED_AS(CFNumberGetType, long (*)(CFNumberRef));
DECLARED_AS(CFBooleanGetValue, unsigned char (*)(CFBooleanRef));
DECLARED_AS(CFDictionaryGetValueIfPresent,
            unsigned char (*)(CFDictionaryRef, const void*, const void**));
DECLARED_AS(CFArrayGetCount, long (*)(CFArrayRef));
DECLARED_AS(CFArrayGetValueAtIndex, const void* (*)(CFArrayRef, long));
DECLARED_AS(CFPreferencesCopyValue,
            CFPropertyListRef (*)(CFStringRef, CFStringRef, CFStringRef, CFStringRef));
DECLARED_AS(CFPreferencesSetValue,
            void (*)(CFStringRef, CFPropertyListRef, CFStringRef, CFStringRef, CFStringRef));
DECLARED_AS(CFPreferencesAppSynchronize, unsigned char (*)(CFStringRef));
DECLARED_AS(CFDictionaryCreate,
            CFDictionaryRef (*)(CFAllocatorRef, const void**, const void**, long,
                                const CFDictionaryKeyCallBacks*, const CFDictionaryValueCallBacks*));
DECLARED_AS(CGWindowListCopyWindowInfo, CFArrayRef (*)(unsigned int, unsigned int));
DECLARED_AS(CGRectMakeWithDictionaryRepresentation, bool (*)(CFDictionaryRef, CGRect*));
DECLARED_AS(objc_getClass, ClassRef (*)(const char*));
DECLARED_AS(sel_registerName, SelRef (*)(const char*));

static_assert(std::is_same_v<decltype(kCFAllocatorDefault), const CFAllocatorRef>);
static_assert(std::is_same_v<decltype(kCFPreferencesCurrentUser), const CFStringRef>);
static_assert(std::is_same_v<decltype(kCFPreferencesAnyHost), const CFStringRef>);
static_assert(std::is_same_v<decltype(kCFBooleanTrue), const CFBooleanRef>);
static_assert(std::is_same_v<decltype(kCFBooleanFalse), const CFBooleanRef>);
static_assert(sizeof(CGRect) == 32 && sizeof(CGFloat) == 8);

#undef DECLARED_AS
