#pragma once
// The substitute's object model: reference-counted objects with a type identifier. Internal to
// the substitute.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "apple/core_foundation.h"

namespace substitute {

enum TypeId : CFTypeID {
    kStringTypeId = 7,
    kNumberTypeId = 22,
    kBooleanTypeId = 21,
    kDictionaryTypeId = 18,
    kArrayTypeId = 19,
    kOtherTypeId = 42,  // stands for every property-list type the programs do not read
    kObjcObjectTypeId = 1000,
};

struct Object {
    explicit Object(CFTypeID type_id, bool is_constant = false);
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    const CFTypeID type_id;
    const bool constant;  // never freed, as kCFPreferencesCurrentUser and the booleans
    long retain_count = 1;
};

struct Other final : Object {
    Other() : Object(kOtherTypeId) {}
};

// What an object is, seen through the pointer the programs hold.
const Object* object_of(CFTypeRef ref);

// Returns a new reference (the Create rule) to an object of the substitute's own making.
CFTypeRef retained(const Object* object);

}  // namespace substitute

struct OpaqueCFString final : substitute::Object {
    explicit OpaqueCFString(std::string text, bool is_constant = false)
        : Object(substitute::kStringTypeId, is_constant), utf8(std::move(text)) {}
    const std::string utf8;
};

struct OpaqueCFNumber final : substitute::Object {
    // Canonical storage, as CFNumberGetType reports it: SInt8..SInt64 keep the integer,
    // Float32 and Float64 the double.
    OpaqueCFNumber(CFNumberType storage_type, std::int64_t integer_value, double real_value)
        : Object(substitute::kNumberTypeId),
          storage(storage_type),
          integer(integer_value),
          real(real_value) {}
    const CFNumberType storage;
    const std::int64_t integer;
    const double real;

    bool is_integer() const { return storage <= kCFNumberSInt64Type; }
};

struct OpaqueCFBoolean final : substitute::Object {
    explicit OpaqueCFBoolean(bool truth) : Object(substitute::kBooleanTypeId, true), value(truth) {}
    const bool value;
};

// Holds one reference to each key and value; keys are strings, compared by their bytes.
// Members that cost a trip to the window source may come later: the loader runs once, when a
// key is first looked for and not found among the members at hand.
struct OpaqueCFDictionary final : substitute::Object {
    using Members = std::vector<std::pair<CFStringRef, CFTypeRef>>;
    // Reads the rest of a window's members from the window source: an X11 round trip.
    using WindowSourceLoader = std::function<std::vector<std::pair<std::string, CFTypeRef>>()>;
    explicit OpaqueCFDictionary(Members owned_members, WindowSourceLoader later = nullptr)
        : Object(substitute::kDictionaryTypeId), members(std::move(owned_members)), later_(std::move(later)) {}
    ~OpaqueCFDictionary() override;
    // The member's value, or NULL; a key not at hand first loads the later members.
    CFTypeRef find_or_load(const std::string& key) const;

private:
    mutable Members members;
    mutable WindowSourceLoader later_;
};

// Holds one reference to each element; NULL elements are kept as they are. The elements of the
// window source's list come later, in order: when one is first asked for, the loader gives the
// elements from the first one missing on, at least one, and it runs until that one is there.
struct OpaqueCFArray final : substitute::Object {
    // Reads windows of the window source's list from `first` on: X11 round trips.
    using WindowSourceLoader = std::function<std::vector<CFTypeRef>(std::size_t first)>;
    explicit OpaqueCFArray(std::vector<CFTypeRef> owned_elements)
        : Object(substitute::kArrayTypeId), count(owned_elements.size()), elements_(std::move(owned_elements)) {}
    OpaqueCFArray(std::size_t element_count, WindowSourceLoader later)
        : Object(substitute::kArrayTypeId), count(element_count), later_(std::move(later)) {}
    ~OpaqueCFArray() override;
    // The element; one not yet at hand is loaded first.
    CFTypeRef at_or_load(std::size_t index) const;

    const std::size_t count;

private:
    mutable std::vector<CFTypeRef> elements_;
    mutable WindowSourceLoader later_;
};

namespace substitute {

const OpaqueCFBoolean* boolean_constant(bool value);

// The same calls as CFStringCreateWithBytes and CFNumberCreate, without the failure switches.
CFStringRef make_string(std::string utf8);
CFNumberRef make_integer(std::int64_t value);
CFNumberRef make_double(double value);

// Builders for window descriptions. Each returns a new reference; containers take over the
// references they are given.
CFTypeRef make_number(CFNumberType storage_type, std::int64_t integer, double real = 0);
CFTypeRef make_raw_string(std::string bytes);  // any bytes, valid UTF-8 or not
CFTypeRef make_boolean(bool value);
CFTypeRef make_other();
CFTypeRef make_dictionary(std::vector<std::pair<std::string, CFTypeRef>> members);
CFTypeRef make_array(std::vector<CFTypeRef> elements);  // NULL elements are kept

// A dictionary whose `later` members are loaded when first needed (the window source's).
CFTypeRef make_dictionary_loading_later(std::vector<std::pair<std::string, CFTypeRef>> members,
                                        OpaqueCFDictionary::WindowSourceLoader later);
// An array of `count` elements that `later` loads when first needed (the window source's).
CFTypeRef make_array_loading_later(std::size_t count, OpaqueCFArray::WindowSourceLoader later);

}  // namespace substitute
