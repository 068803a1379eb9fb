/*
 * Converts preference values to the objects that carry them and back, switching on the kind in one
 * direction and on the object's type id in the other.
 */
#include "apple/substitute/preference_value.h"

#include "apple/substitute/objects.h"

namespace substitute {

CFTypeRef make_value(const PrefValue& value) {
    switch (value.kind) {
        case PrefValue::Kind::Absent: return nullptr;
        case PrefValue::Kind::Integer: return make_integer(value.integer);
        case PrefValue::Kind::Real: return make_double(value.real);
        case PrefValue::Kind::Text: return make_string(value.text);
        case PrefValue::Kind::Truth: return boolean_constant(value.truth);
        case PrefValue::Kind::Other: return new Other();
    }
    // Reached only when kind holds none of the enumerators above.
    return nullptr;
}

PrefValue describe(CFTypeRef ref) {
    if (ref == nullptr) return PrefValue::absent();
    const Object* object = object_of(ref);
    switch (object->type_id) {
        case kNumberTypeId: {
            // The cast is unchecked, so each case must name the class that belongs to its type id.
            const auto& number = static_cast<const OpaqueCFNumber&>(*object);
            // The kind counts in PrefValue's ==, so integer 3 and real 3.0 stay different values.
            return number.is_integer() ? PrefValue::of_integer(number.integer)
                                       : PrefValue::of_real(number.real);
        }
        // Copies the text, so the result does not depend on the object's lifetime.
        case kStringTypeId: return PrefValue::of_text(static_cast<const OpaqueCFString&>(*object).utf8);
        case kBooleanTypeId: return PrefValue::of_truth(static_cast<const OpaqueCFBoolean&>(*object).value);
        // The content is dropped, so two different objects that land here compare equal once
        // described.
        default: return PrefValue::other();
    }
}

}  // namespace substitute
