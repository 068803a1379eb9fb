#pragma once
// CoreFoundation calls that make the values the window server and the preference store hand
// the programs. The programs never make these themselves; the contract tests do, to hold the
// substitute and the real frameworks to the same behaviour.

#include "apple/core_foundation.h"

// Only their addresses are passed, so their members stay undeclared.
struct CFDictionaryKeyCallBacks;
struct CFDictionaryValueCallBacks;

extern "C" {

extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
// Retain and release CoreFoundation objects; keys compare by value.
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

// Create rule; the dictionary holds its own reference to each key and value.
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys, const void** values,
                                   CFIndex count, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks);

}  // extern "C"
