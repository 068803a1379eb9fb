// Objects, strings, numbers and type identifiers for hosts without CoreFoundation.

#include "apple/substitute/objects.h"

#include "apple/core_foundation_builders.h"

#include <stdio.h>
#include <stdlib.h>

#include <cmath>
#include <limits>

#include "apple/substitute/test_seam.h"
#include "text/utf8.h"

namespace substitute {

namespace {

// Being [[noreturn]], it lets callers carry on after a failed check without a fallback return; the
// process ends in abort() once the message is out.
[[noreturn]] void misuse(const char* what) {
    fprintf(stderr, "CoreFoundation substitute: %s\n", what);
    abort();
}

// Every CFNumberType code: the storage type CFNumberGetType reports for it, and the C type
// CFNumberCreate reads its value as (LP64: long and CFIndex are 64 bits).
enum class CType { Int8, Int16, Int32, Int64, Float, Double };
// `code` is what a caller names, `storage` what the number is kept and reported as, and `read_as`
// the width of the C value behind the caller's pointer. kCFNumberIntType, for example, is read as
// an int32 and reported as kCFNumberSInt32Type.
struct NumberCode {
    CFNumberType code;
    CFNumberType storage;
    CType read_as;
};
// The storage types map to themselves, so mapping a type twice changes nothing and make_number
// accepts either a storage type or an alias such as kCFNumberLongType.
constexpr NumberCode kNumberCodes[] = {
    {kCFNumberSInt8Type, kCFNumberSInt8Type, CType::Int8},
    {kCFNumberSInt16Type, kCFNumberSInt16Type, CType::Int16},
    {kCFNumberSInt32Type, kCFNumberSInt32Type, CType::Int32},
    {kCFNumberSInt64Type, kCFNumberSInt64Type, CType::Int64},
    {kCFNumberFloat32Type, kCFNumberFloat32Type, CType::Float},
    {kCFNumberFloat64Type, kCFNumberFloat64Type, CType::Double},
    {kCFNumberCharType, kCFNumberSInt8Type, CType::Int8},
    {kCFNumberShortType, kCFNumberSInt16Type, CType::Int16},
    {kCFNumberIntType, kCFNumberSInt32Type, CType::Int32},
    {kCFNumberLongType, kCFNumberSInt64Type, CType::Int64},
    {kCFNumberLongLongType, kCFNumberSInt64Type, CType::Int64},
    {kCFNumberFloatType, kCFNumberFloat32Type, CType::Float},
    {kCFNumberDoubleType, kCFNumberFloat64Type, CType::Double},
    {kCFNumberCFIndexType, kCFNumberSInt64Type, CType::Int64},
    {kCFNumberNSIntegerType, kCFNumberSInt64Type, CType::Int64},
    {kCFNumberCGFloatType, kCFNumberFloat64Type, CType::Double},
};

const NumberCode* number_code(CFNumberType type) {
    for (const NumberCode& entry : kNumberCodes) {
        if (entry.code == type) return &entry;
    }
    return nullptr;
}

// An unknown code gives 0, which matches no case in CFNumberGetValue's switch and so ends in its
// default, a false return.
CFNumberType storage_type_for(CFNumberType type) {
    const NumberCode* entry = number_code(type);
    return entry != nullptr ? entry->storage : 0;
}

// Writes the slot in either outcome and returns whether the value came through unchanged. The slot
// must be as wide as Int.
template <typename Int>
bool store_integer(const OpaqueCFNumber& number, void* slot) {
    using Limits = std::numeric_limits<Int>;
    bool exact;
    Int value;
    if (number.is_integer()) {
        exact = number.integer >= Limits::min() && number.integer <= Limits::max();
        // Out of range, the low bits are stored all the same: 300 read as Int8 writes 44 and
        // returns false.
        value = static_cast<Int>(number.integer);
    } else {
        // The upper bound is written as minus the minimum because that is a power of two and exact
        // as a double, while the Int64 maximum would round up to 2^63 and let 2^63 through. For
        // Int8 the test is -128 <= real < 128, so 127.0 passes, 128.0 fails the range and 12.5
        // fails the trunc test.
        const double real = number.real;
        // Out of range (2^63 included) and NaN fail before any conversion is made.
        exact = real >= static_cast<double>(Limits::min()) &&
                real < -static_cast<double>(Limits::min()) && std::trunc(real) == real;
        // Converting an out-of-range double to an integer is undefined behaviour, so an inexact
        // real writes 0 instead of being cast.
        value = exact ? static_cast<Int>(real) : 0;
    }
    *static_cast<Int*>(slot) = value;
    return exact;
}

// Like store_integer, fills the slot even when it returns false; the caller then holds the nearest
// value the type offers. A stored 0.5 read as float returns true, a stored double 0.1 returns
// false.
template <typename Real>
bool store_real(const OpaqueCFNumber& number, void* slot) {
    const double source = number.is_integer() ? static_cast<double>(number.integer) : number.real;
    const Real value = static_cast<Real>(source);
    *static_cast<Real*>(slot) = value;
    // NaN never equals itself, so the comparison at the end would call it inexact.
    if (std::isnan(source)) return true;
    if (number.is_integer()) {
        // Exact only when the integer survives the trip through the floating type.
        const long double back = static_cast<long double>(value);
        // The integer 16777217 becomes 16777216 as a float, so this is false. The comparison is
        // made in floating point because a value near the Int64 maximum may round to 2^63, which
        // cannot be cast back to int64.
        return back == static_cast<long double>(number.integer);
    }
    return static_cast<double>(value) == source;
}

}  // namespace

// Constants stay out of live_objects, since they are never freed and would keep the count from
// returning to its starting point. The destructor must apply the same test.
Object::Object(CFTypeID type, bool is_constant) : type_id(type), constant(is_constant) {
    if (!constant) ++test_seam().counts.live_objects;
}

Object::~Object() {
    if (!constant) --test_seam().counts.live_objects;
}

// The cast itself checks nothing, so the pointer must come from one of the substitute's own
// objects. Callers that need a particular kind go through checked(), which compares type_id.
const Object* object_of(CFTypeRef ref) {
    if (ref == nullptr) misuse("NULL object passed where an object is required");
    return static_cast<const Object*>(ref);
}

// The handles are const to the programs, yet the count has to change, hence the const_cast. For a
// constant the count rises too, but CFRelease never looks at it.
CFTypeRef retained(const Object* object) {
    ++const_cast<Object*>(object)->retain_count;
    return object;
}

// Function-local statics are built on first call, so this works even while other globals are still
// being initialised, as for kCFBooleanTrue below. One object per truth value also means pointers
// can be compared.
const OpaqueCFBoolean* boolean_constant(bool value) {
    static const OpaqueCFBoolean true_value(true);
    static const OpaqueCFBoolean false_value(false);
    return value ? &true_value : &false_value;
}

CFStringRef make_string(std::string utf8) { return new OpaqueCFString(std::move(utf8)); }

CFNumberRef make_integer(std::int64_t value) {
    return new OpaqueCFNumber(kCFNumberSInt64Type, value, 0);
}

CFNumberRef make_double(double value) { return new OpaqueCFNumber(kCFNumberFloat64Type, 0, value); }


CFTypeRef make_number(CFNumberType storage_type, std::int64_t integer, double real) {
    return new OpaqueCFNumber(storage_type_for(storage_type), integer, real);
}
// No UTF-8 check is made on this path, unlike CFStringCreateWithBytes, so malformed text can be
// put into a description.
CFTypeRef make_raw_string(std::string bytes) { return make_string(std::move(bytes)); }
// No reference is added for the caller: the object is a constant, so a matching CFRelease returns
// before touching its count.
CFTypeRef make_boolean(bool value) { return boolean_constant(value); }
CFTypeRef make_other() { return new Other(); }

CFTypeRef make_dictionary(std::vector<std::pair<std::string, CFTypeRef>> members) {
    return make_dictionary_loading_later(std::move(members), nullptr);
}

// Each key becomes a new string owned by the dictionary, while the values' references are taken
// over without a retain. The caller must not release the values afterwards.
CFTypeRef make_dictionary_loading_later(std::vector<std::pair<std::string, CFTypeRef>> members,
                                        OpaqueCFDictionary::WindowSourceLoader later) {
    std::vector<std::pair<CFStringRef, CFTypeRef>> owned;
    for (auto& [key, value] : members) {
        if (value == nullptr) continue;  // a dictionary cannot hold NULL
        owned.emplace_back(make_string(key), value);
    }
    return new OpaqueCFDictionary(std::move(owned), std::move(later));
}

CFTypeRef make_array(std::vector<CFTypeRef> elements) {
    return new OpaqueCFArray(std::move(elements));
}
// The count is fixed here, so CFArrayGetCount can answer without running the loader.
CFTypeRef make_array_loading_later(std::size_t count, OpaqueCFArray::WindowSourceLoader later) {
    return new OpaqueCFArray(count, std::move(later));
}

}  // namespace substitute

// Members the loader never delivered were never owned, so only those at hand are released. A
// nested container frees its own members in turn when its last reference goes.
OpaqueCFDictionary::~OpaqueCFDictionary() {
    for (const auto& [key, value] : members) {
        CFRelease(key);
        CFRelease(value);
    }
}

// The result is borrowed, with no reference added. Loading appends to the vector but leaves the
// objects where they are, so values returned earlier stay valid. If a key occurs twice, the first
// wins, so a loaded member cannot replace one at hand.
CFTypeRef OpaqueCFDictionary::find_or_load(const std::string& key) const {
    for (const auto& [member_key, value] : members) {
        if (member_key->utf8 == key) return value;
    }
    if (!later_) return nullptr;
    // The loader is taken out and cleared before it runs, so it runs once at most, and a look-up
    // made from inside it would find no loader rather than start it again.
    const WindowSourceLoader load = std::move(later_);
    later_ = nullptr;
    for (auto& [loaded_key, value] : load()) {
        if (value != nullptr) members.emplace_back(substitute::make_string(loaded_key), value);
    }
    // The second pass searches the enlarged list and ends there, because later_ is now empty: a
    // key still absent gives NULL.
    return find_or_load(key);
}

// NULL elements are legal here, but CFRelease would stop the process on one, so they are skipped.
OpaqueCFArray::~OpaqueCFArray() {
    for (CFTypeRef element : elements_) {
        if (element != nullptr) CFRelease(element);
    }
}

// The index must be below count; CFArrayGetValueAtIndex checks that first. With count 5 and index
// 3, a loader giving 2 elements from 0 and then 4 from 2 leaves elements 0 to 4 in place and
// releases the surplus one. An array built from a vector is already full, so the loop never runs.
CFTypeRef OpaqueCFArray::at_or_load(std::size_t index) const {
    while (elements_.size() <= index) {
        std::vector<CFTypeRef> loaded = later_(elements_.size());
        // Without progress the loop would never end, so an empty answer stops the process.
        if (loaded.empty()) substitute::misuse("an array's loader gave no element");
        for (CFTypeRef element : loaded) {
            // Beyond the count nothing is kept, so nothing can leak there either.
            if (elements_.size() < count) {
                elements_.push_back(element);
            } else if (element != nullptr) {
                CFRelease(element);
            }
        }
    }
    // The source is let go once every element is here.
    if (elements_.size() == count) later_ = nullptr;
    return elements_[index];
}

using substitute::object_of;

namespace {

// The real calls crash on an object of the wrong type; the substitute stops at once too.
template <typename Opaque>
const Opaque& checked(CFTypeRef ref, substitute::TypeId expected) {
    const substitute::Object* object = object_of(ref);
    if (object->type_id != expected) substitute::misuse("object of the wrong type");
    return static_cast<const Opaque&>(*object);
}

}  // namespace

// The callback structs carry no data; CFDictionaryCreate only compares their addresses with the
// two globals below.
struct CFDictionaryKeyCallBacks {};
struct CFDictionaryValueCallBacks {};

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFBooleanRef kCFBooleanTrue = substitute::boolean_constant(true);
const CFBooleanRef kCFBooleanFalse = substitute::boolean_constant(false);
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{};

// Keys and values are retained here, so the caller keeps its own references and must still release
// them, unlike with make_dictionary. A key that is no string, or a NULL key or value, stops the
// process.
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex count, const CFDictionaryKeyCallBacks* key_callbacks,
                                   const CFDictionaryValueCallBacks* value_callbacks) {
    // Only the retaining callbacks are modelled; other callbacks mean a misuse here.
    if (key_callbacks != &kCFTypeDictionaryKeyCallBacks ||
        value_callbacks != &kCFTypeDictionaryValueCallBacks || count < 0) {
        substitute::misuse("CFDictionaryCreate without the CFType callbacks");
    }
    std::vector<std::pair<CFStringRef, CFTypeRef>> members;
    for (CFIndex i = 0; i < count; ++i) {
        const auto& key = checked<OpaqueCFString>(keys[i], substitute::kStringTypeId);
        members.emplace_back(static_cast<CFStringRef>(substitute::retained(&key)),
                             substitute::retained(object_of(values[i])));
    }
    return new OpaqueCFDictionary(std::move(members));
}

void CFRelease(CFTypeRef ref) {
    auto* object = const_cast<substitute::Object*>(object_of(ref));
    // Counted before the constant test, so releases of constants show in the tally as well.
    ++substitute::test_seam().counts.releases;
    if (object->constant) return;
    if (object->retain_count <= 0) substitute::misuse("object released more often than owned");
    // The destructor is virtual, so deleting through Object also runs the containers' releases of
    // what they hold.
    if (--object->retain_count == 0) delete object;
}

CFTypeID CFGetTypeID(CFTypeRef ref) { return object_of(ref)->type_id; }
CFTypeID CFNumberGetTypeID(void) { return substitute::kNumberTypeId; }
CFTypeID CFBooleanGetTypeID(void) { return substitute::kBooleanTypeId; }
CFTypeID CFStringGetTypeID(void) { return substitute::kStringTypeId; }
CFTypeID CFDictionaryGetTypeID(void) { return substitute::kDictionaryTypeId; }

CFNumberType CFNumberGetType(CFNumberRef number) {
    return checked<OpaqueCFNumber>(number, substitute::kNumberTypeId).storage;
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
    return checked<OpaqueCFBoolean>(boolean, substitute::kBooleanTypeId).value;
}

// May run the dictionary's loader on a miss. The value is borrowed, `value` may be NULL to ask
// only whether the key is there, and on a miss *value is left as it was.
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dictionary, const void* key,
                                      const void** value) {
    const auto& dict = checked<OpaqueCFDictionary>(dictionary, substitute::kDictionaryTypeId);
    const auto& wanted = checked<OpaqueCFString>(key, substitute::kStringTypeId);
    CFTypeRef found = dict.find_or_load(wanted.utf8);
    if (found == nullptr) return false;
    if (value != nullptr) *value = found;
    return true;
}

CFIndex CFArrayGetCount(CFArrayRef array) {
    return static_cast<CFIndex>(checked<OpaqueCFArray>(array, substitute::kArrayTypeId).count);
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
    const auto& elements = checked<OpaqueCFArray>(array, substitute::kArrayTypeId);
    // This check is what at_or_load depends on. An element that is itself NULL is returned as
    // NULL.
    if (index < 0 || static_cast<size_t>(index) >= elements.count) {
        substitute::misuse("array index out of bounds");
    }
    return elements.at_or_load(static_cast<size_t>(index));
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex count,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation) {
    // Counted ahead of every refusal, so failed attempts are included.
    ++substitute::test_seam().counts.string_creates;
    if (substitute::test_seam().string_create_fails()) return nullptr;
    if (encoding != kCFStringEncodingUTF8 || isExternalRepresentation || count < 0) return nullptr;
    // The length comes from count, not from a terminator, so NUL bytes inside the text are kept. A
    // negative count was turned away above, before this cast could make it huge.
    std::string text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    // CoreFoundation refuses bytes that are not valid in the encoding.
    if (!text::is_valid_utf8(text)) return nullptr;
    return substitute::make_string(std::move(text));
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value) {
    if (substitute::test_seam().number_create_fails()) return nullptr;
    const substitute::NumberCode* code = substitute::number_code(type);
    if (code == nullptr || value == nullptr) return nullptr;
    std::int64_t integer = 0;
    double real = 0;
    using CType = substitute::CType;
    // Only one of the two variables is filled and the other stays 0, matching the half that
    // `storage` says to read. A float is widened to double exactly, so reading it back as a float
    // gives the same value.
    switch (code->read_as) {
        case CType::Int8: integer = *static_cast<const std::int8_t*>(value); break;
        case CType::Int16: integer = *static_cast<const std::int16_t*>(value); break;
        case CType::Int32: integer = *static_cast<const std::int32_t*>(value); break;
        case CType::Int64: integer = *static_cast<const std::int64_t*>(value); break;
        case CType::Float: real = *static_cast<const float*>(value); break;
        case CType::Double: real = *static_cast<const double*>(value); break;
    }
    return new OpaqueCFNumber(code->storage, integer, real);
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* slot) {
    const auto& n = checked<OpaqueCFNumber>(number, substitute::kNumberTypeId);
    // Mapping to the storage type first folds the aliases away, so these six cases cover every
    // code in the table: kCFNumberCGFloatType, for instance, is read as a double. An unknown code
    // returns false and leaves the slot untouched, whereas a lossy read returns false after
    // writing it.
    switch (substitute::storage_type_for(type)) {
        case kCFNumberSInt8Type: return substitute::store_integer<std::int8_t>(n, slot);
        case kCFNumberSInt16Type: return substitute::store_integer<std::int16_t>(n, slot);
        case kCFNumberSInt32Type: return substitute::store_integer<std::int32_t>(n, slot);
        case kCFNumberSInt64Type: return substitute::store_integer<std::int64_t>(n, slot);
        case kCFNumberFloat32Type: return substitute::store_real<float>(n, slot);
        case kCFNumberFloat64Type: return substitute::store_real<double>(n, slot);
        default: return false;
    }
}

}  // extern "C"
