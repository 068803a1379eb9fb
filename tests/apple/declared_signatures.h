#pragma once
// The documented signature of every call we declare, the value of every constant, and the type
// each message's method returns, with integer types spelled as the fundamental types they are
// on LP64 macOS. Included once beside our declarations (declarations_layout.cpp, compiled here
// and for both macOS targets) and, on a Mac, once beside Apple's own headers
// (sdk_signatures.cpp): both must compile, so ours match the SDK. Before including, the includer
// names the runtime's pointer types: ClassRef, SelRef and ObjectRef (an object, `id`).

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

// Every constant we declare, by value; an enumerator of Apple's compares as its integer.
#define DECLARED_VALUE(constant, value) \
    static_assert((constant) == (value), #constant " does not have its documented value")

DECLARED_VALUE(kCFStringEncodingUTF8, 0x08000100);
DECLARED_VALUE(kCFNumberSInt8Type, 1);
DECLARED_VALUE(kCFNumberSInt16Type, 2);
DECLARED_VALUE(kCFNumberSInt32Type, 3);
DECLARED_VALUE(kCFNumberSInt64Type, 4);
DECLARED_VALUE(kCFNumberFloat32Type, 5);
DECLARED_VALUE(kCFNumberFloat64Type, 6);
DECLARED_VALUE(kCFNumberCharType, 7);
DECLARED_VALUE(kCFNumberShortType, 8);
DECLARED_VALUE(kCFNumberIntType, 9);
DECLARED_VALUE(kCFNumberLongType, 10);
DECLARED_VALUE(kCFNumberLongLongType, 11);
DECLARED_VALUE(kCFNumberFloatType, 12);
DECLARED_VALUE(kCFNumberDoubleType, 13);
DECLARED_VALUE(kCFNumberCFIndexType, 14);
DECLARED_VALUE(kCFNumberNSIntegerType, 15);
DECLARED_VALUE(kCFNumberCGFloatType, 16);
DECLARED_VALUE(kCGWindowListOptionOnScreenOnly, 1);
DECLARED_VALUE(kCGWindowListExcludeDesktopElements, 16);
DECLARED_VALUE(kCGNullWindowID, 0);

// What each message the programs send returns; the comment names the helper of
// apple/objc_runtime.h that sends it, whose function type is the cast of objc_msgSend.
namespace declared_messages {
using SharedWorkspace = ObjectRef;       // +[NSWorkspace sharedWorkspace]: send_returning_object
using FrontmostApplication = ObjectRef;  // -[NSWorkspace frontmostApplication]: send_returning_object
using ProcessIdentifier = int;           // -[NSRunningApplication processIdentifier] (pid_t): send_returning_int32
using Utf8String = const char*;          // -[NSString UTF8String]: send_returning_c_string
}  // namespace declared_messages

#undef DECLARED_VALUE
#undef DECLARED_AS
