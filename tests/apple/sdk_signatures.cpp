// Built on macOS only: the table of documented signatures against Apple's own headers, so a
// declaration of ours that drifts from the SDK fails to compile on a Mac as well as here.

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <objc/runtime.h>

using ClassRef = Class;
using SelRef = SEL;

#include "tests/apple/declared_signatures.h"

// The pool calls are not in the SDK's public headers; @autoreleasepool compiles to them.
