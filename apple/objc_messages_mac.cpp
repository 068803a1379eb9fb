// The only place that calls objc_msgSend: each send casts it to the exact function type.
// Built on macOS only; elsewhere the substitute answers these sends.

#include "apple/objc_runtime.h"

extern "C" void objc_msgSend(void);

namespace apple {
namespace {

template <typename Result>
Result send(ObjcId receiver, ObjcSel selector) {
    using Method = Result (*)(ObjcId, ObjcSel);
    return reinterpret_cast<Method>(&objc_msgSend)(receiver, selector);
}

}  // namespace

ObjcId send_returning_object(ObjcId receiver, ObjcSel selector) {
    return send<ObjcId>(receiver, selector);
}

std::int32_t send_returning_int32(ObjcId receiver, ObjcSel selector) {
    return send<std::int32_t>(receiver, selector);
}

const char* send_returning_c_string(ObjcId receiver, ObjcSel selector) {
    return send<const char*>(receiver, selector);
}

}  // namespace apple
