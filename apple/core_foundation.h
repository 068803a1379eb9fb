#pragma once
// Our declarations of the CoreFoundation calls the programs use, written from Apple's
// documented signatures (LP64: CFIndex is long, CFTypeID unsigned long, Boolean one byte).
// On macOS they bind to CoreFoundation.framework; elsewhere to apple/substitute.

#include <cstdint>

struct OpaqueCFAllocator;
struct OpaqueCFString;
struct OpaqueCFNumber;
struct OpaqueCFBoolean;
struct OpaqueCFDictionary;
struct OpaqueCFArray;

using CFTypeRef = const void*;
using CFPropertyListRef = CFTypeRef;
using CFAllocatorRef = const OpaqueCFAllocator*;
using CFStringRef = const OpaqueCFString*;
using CFNumberRef = const OpaqueCFNumber*;
using CFBooleanRef = const OpaqueCFBoolean*;
using CFDictionaryRef = const OpaqueCFDictionary*;
using CFArrayRef = const OpaqueCFArray*;
using CFIndex = long;
using CFTypeID = unsigned long;
using Boolean = unsigned char;
using UInt8 = unsigned char;
using CFStringEncoding = std::uint32_t;
using CFNumberType = long;  // an enumeration over CFIndex

inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

inline constexpr CFNumberType kCFNumberSInt8Type = 1;
inline constexpr CFNumberType kCFNumberSInt16Type = 2;
inline constexpr CFNumberType kCFNumberSInt32Type = 3;
inline constexpr CFNumberType kCFNumberSInt64Type = 4;
inline constexpr CFNumberType kCFNumberFloat32Type = 5;
inline constexpr CFNumberType kCFNumberFloat64Type = 6;
// C type names; CFNumberGetType never reports these, only the storage types above.
inline constexpr CFNumberType kCFNumberCharType = 7;
inline constexpr CFNumberType kCFNumberShortType = 8;
inline constexpr CFNumberType kCFNumberIntType = 9;
inline constexpr CFNumberType kCFNumberLongType = 10;
inline constexpr CFNumberType kCFNumberLongLongType = 11;
inline constexpr CFNumberType kCFNumberFloatType = 12;
inline constexpr CFNumberType kCFNumberDoubleType = 13;
inline constexpr CFNumberType kCFNumberCFIndexType = 14;
inline constexpr CFNumberType kCFNumberNSIntegerType = 15;
inline constexpr CFNumberType kCFNumberCGFloatType = 16;

extern "C" {

extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFStringRef kCFPreferencesCurrentUser;
extern const CFStringRef kCFPreferencesAnyHost;

void CFRelease(CFTypeRef object);  // never with NULL: the real one crashes
CFTypeID CFGetTypeID(CFTypeRef object);
CFTypeID CFNumberGetTypeID(void);
CFTypeID CFBooleanGetTypeID(void);
CFTypeID CFStringGetTypeID(void);
CFTypeID CFDictionaryGetTypeID(void);

CFStringRef CFStringCreateWithBytes(CFAllocatorRef allocator, const UInt8* bytes, CFIndex count,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);

CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* value);
// False when the value does not convert to `type` without loss; the slot is then unusable.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);
// The storage type, which may differ from the type the number was created with.
CFNumberType CFNumberGetType(CFNumberRef number);

Boolean CFBooleanGetValue(CFBooleanRef boolean);

// Get rule: the value is borrowed.
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dictionary, const void* key,
                                      const void** value);

CFIndex CFArrayGetCount(CFArrayRef array);
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);  // Get rule

CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID,
                                         CFStringRef userName, CFStringRef hostName);
void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID,
                           CFStringRef userName, CFStringRef hostName);
Boolean CFPreferencesAppSynchronize(CFStringRef applicationID);

}  // extern "C"
