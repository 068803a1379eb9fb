// Window lists built from the fuzzer's bytes, through the substitute: any number of windows,
// any kind of value under any key, nested containers, NULL elements, any frontmost process.
// The lookup must not crash, must leave no object behind, and must agree with a plain model
// of the selection rule written here apart from the product's.

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apple/substitute/control.h"
#include "orvane/common/platform_api.h"
#include "runtime/output.h"
#include "text/decimal.h"
#include "text/utf8.h"

namespace {

// A value as generated, kept beside the object made from it.
struct Value {
    // `make_value` draws a kind by its number, so the order of these names decides what an input
    // means.
    enum class Kind { SInt8, SInt16, SInt32, SInt64, Float32, Float64, Boolean, Text, Array, Dictionary, Other };
    Kind kind;
    // A Boolean is kept here too, as 0 or 1.
    std::int64_t integer = 0;
    double real = 0;
    std::string text;
    std::vector<std::string> keys;  // a dictionary's; an array's elements are in `values`
    // In a dictionary `values[i]` belongs to `keys[i]`, so the two grow together, through `add`.
    std::vector<Value> values;

    // Integers are cut to what their storage type can hold, as a real number's are.
    static Value of(Kind kind, std::int64_t integer = 0) {
        Value v;
        v.kind = kind;
        switch (kind) {
            case Kind::SInt8: v.integer = static_cast<std::int8_t>(integer); break;
            case Kind::SInt16: v.integer = static_cast<std::int16_t>(integer); break;
            // The cut matters for edge values: INT64_MIN has 32 low zero bits, so as an SInt32 it
            // becomes 0. Kept whole, it would have the model expect a number the object cannot
            // hold.
            case Kind::SInt32: v.integer = static_cast<std::int32_t>(integer); break;
            default: v.integer = integer; break;
        }
        return v;
    }
    // Repeated keys are not looked for here. Callers keep them apart, since `member` would see
    // just the first one.
    void add(std::string key, Value value) {
        keys.push_back(std::move(key));
        values.push_back(std::move(value));
    }
};

// Beside the properties the model reads stand near misses: `kcgWindowBounds` differs in one
// letter's case and must count as no bounds at all.
const char* const kKeys[] = {"kCGWindowOwnerPID", "kCGWindowBounds", "kCGWindowName",
                             "kCGWindowOwnerName", "kCGWindowNumber", "kcgWindowBounds",
                             "kCGWindowLayer", "X", "Y", "Width", "Height", ""};

// Declared ahead because `add_members` and `make_value` call each other, and `make_window` needs
// `member`.
Value make_value(FuzzedDataProvider& in, int depth);
const Value* member(const Value& window, const char* key);

// Fills arrays as well as dictionaries; an array gets keys too, which `object_of` ignores. The
// loop stops once the input is used up, and that also ends the recursion through `make_value`.
void add_members(Value& container, FuzzedDataProvider& in, int depth) {
    std::set<std::string> used;
    const int count = in.ConsumeIntegralInRange(0, 7);
    for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        std::string key = in.ConsumeBool() ? kKeys[in.ConsumeIntegralInRange<size_t>(0, std::size(kKeys) - 1)]
                                           : in.ConsumeRandomLengthString(12);
        if (!used.insert(key).second) continue;  // one value a key, as in a real dictionary
        container.add(key, make_value(in, depth + 1));
    }
}

// Values next to the edges of the rule turn up far more often than chance would have them.
constexpr double kEdgeReals[] = {0.0, -0.0, 49.9, 50.0, 50.1, 800.0, -1440.0, NAN, INFINITY, -INFINITY};
// 49, 50 and 51 lie around the least width and height the model accepts. INT64_MIN does not fit 32
// bits, so it also tries the cut in `Value::of`.
constexpr std::int64_t kEdgeIntegers[] = {0, 1, -1, 49, 50, 51, 731, INT32_MIN, INT64_MIN};

Value make_value(FuzzedDataProvider& in, int depth) {
    Value v = Value::of(static_cast<Value::Kind>(in.ConsumeIntegralInRange(0, depth < 3 ? 10 : 8)));
    const bool edge = in.ConsumeIntegralInRange(0, 2) == 0;
    switch (v.kind) {
        case Value::Kind::SInt8: v.integer = in.ConsumeIntegral<std::int8_t>(); break;
        case Value::Kind::SInt16: v.integer = in.ConsumeIntegral<std::int16_t>(); break;
        case Value::Kind::SInt32:
            // Goes through `Value::of` again, because an edge integer may be wider than 32 bits.
            v = Value::of(v.kind, edge ? in.PickValueInArray(kEdgeIntegers) : in.ConsumeIntegral<std::int32_t>());
            break;
        case Value::Kind::SInt64:
            v.integer = edge ? in.PickValueInArray(kEdgeIntegers) : in.ConsumeIntegral<std::int64_t>();
            break;
        case Value::Kind::Float32:
        case Value::Kind::Float64: {
            const std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
            std::memcpy(&v.real, &bits, sizeof v.real);
            if (edge) v.real = in.PickValueInArray(kEdgeReals);
            break;
        }
        case Value::Kind::Boolean: v.integer = in.ConsumeBool(); break;
        case Value::Kind::Text: v.text = in.ConsumeRandomLengthString(64); break;
        case Value::Kind::Array:
        case Value::Kind::Dictionary: add_members(v, in, depth); break;
        case Value::Kind::Other: break;
    }
    return v;
}

// Gives just the two kinds that `as_number` accepts, so the property is readable whatever its
// value.
Value number_value(FuzzedDataProvider& in) {
    return Value::of(in.ConsumeBool() ? Value::Kind::SInt32 : Value::Kind::SInt64,
                     in.ConsumeBool() ? in.PickValueInArray(kEdgeIntegers) : in.ConsumeIntegral<std::int32_t>());
}

// One time in four this is a value of any kind, which the model reads as 0 unless it is a number.
// Otherwise it is a double or a 32-bit integer, often close to the size limit.
Value coordinate_value(FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange(0, 3) == 0) return make_value(in, 3);
    Value v = Value::of(in.ConsumeBool() ? Value::Kind::Float64 : Value::Kind::SInt32);
    if (v.kind == Value::Kind::SInt32) {
        v = Value::of(Value::Kind::SInt32, in.PickValueInArray(kEdgeIntegers));
    } else {
        v.real = in.ConsumeBool() ? in.PickValueInArray(kEdgeReals) : in.ConsumeFloatingPointInRange(-5000.0, 5000.0);
    }
    return v;
}

// A window description: the five properties the lookup reads, each usually there and usually
// of the kind the window server gives, and a few members of any kind besides.
Value make_window(FuzzedDataProvider& in, std::optional<std::int32_t> frontmost) {
    Value window = Value::of(Value::Kind::Dictionary);
    // True three times in four, but false once the input has run out, as the draw then gives 0. A
    // window begun at that point stays empty.
    const auto usually = [&] { return in.ConsumeIntegralInRange(0, 3) != 0; };
    if (usually()) {
        // Half of these owners are the frontmost process when there is one. Random numbers would
        // hardly ever match it, and the rules after the owner test would go untried.
        window.add("kCGWindowOwnerPID", frontmost && in.ConsumeBool() ? Value::of(Value::Kind::SInt32, *frontmost)
                                        : usually()                  ? number_value(in)
                                                                     : make_value(in, 1));
    }
    if (usually()) {
        Value bounds = Value::of(Value::Kind::Dictionary);
        for (const char* key : {"X", "Y", "Width", "Height"}) {
            // A coordinate left out reads as 0: without Width or Height the window is too small,
            // while without X or Y it merely sits at 0.
            if (in.ConsumeIntegralInRange(0, 7) != 0) bounds.add(key, coordinate_value(in));
        }
        window.add(in.ConsumeIntegralInRange(0, 7) != 0 ? "kCGWindowBounds" : "kcgWindowBounds",
                   usually() ? bounds : make_value(in, 1));
    }
    for (const char* key : {"kCGWindowName", "kCGWindowOwnerName"}) {
        if (usually()) {
            Value text = Value::of(Value::Kind::Text);
            text.text = in.ConsumeRandomLengthString(24);
            window.add(key, usually() ? text : make_value(in, 1));
        }
    }
    if (usually()) window.add("kCGWindowNumber", usually() ? number_value(in) : make_value(in, 1));
    // Extra members are made apart, since `add_members` knows only the keys it has drawn itself.
    // Those the window already has are then dropped, while a property skipped above may still
    // arrive here with a value of any kind.
    Value extra = Value::of(Value::Kind::Dictionary);
    add_members(extra, in, 1);
    for (size_t i = 0; i < extra.keys.size(); ++i) {
        if (member(window, extra.keys[i].c_str()) == nullptr) window.add(extra.keys[i], extra.values[i]);
    }
    return window;
}

// Builds the object tree from the leaves up. Nothing here releases an element, so the containers
// have to take over what they are given for the live count to come back to its start.
CFTypeRef object_of(const Value& v) {
    using K = Value::Kind;
    switch (v.kind) {
        case K::SInt8: return substitute::make_number(kCFNumberSInt8Type, v.integer);
        case K::SInt16: return substitute::make_number(kCFNumberSInt16Type, v.integer);
        case K::SInt32: return substitute::make_number(kCFNumberSInt32Type, v.integer);
        case K::SInt64: return substitute::make_number(kCFNumberSInt64Type, v.integer);
        case K::Float32: return substitute::make_number(kCFNumberFloat32Type, 0, v.real);
        case K::Float64: return substitute::make_number(kCFNumberFloat64Type, 0, v.real);
        case K::Boolean: return substitute::make_boolean(v.integer != 0);
        case K::Text: return substitute::make_raw_string(v.text);
        case K::Array: {
            std::vector<CFTypeRef> elements;
            for (const Value& element : v.values) elements.push_back(object_of(element));
            return substitute::make_array(std::move(elements));
        }
        case K::Dictionary: {
            std::vector<std::pair<std::string, CFTypeRef>> members;
            for (size_t i = 0; i < v.keys.size(); ++i) members.emplace_back(v.keys[i], object_of(v.values[i]));
            return substitute::make_dictionary(std::move(members));
        }
        case K::Other: return substitute::make_other();
    }
    return nullptr;
}

// The model: what each property reads as, and the selection rule, from the generated values.
const Value* member(const Value& window, const char* key) {
    for (size_t i = 0; i < window.keys.size(); ++i) {
        if (window.keys[i] == key) return &window.values[i];
    }
    return nullptr;
}

// Narrower integers and reals count as absent here, though `coordinate` takes them: an owner
// stored as SInt16 matches no process.
std::optional<std::int64_t> as_number(const Value* v) {
    if (v != nullptr && (v->kind == Value::Kind::SInt32 || v->kind == Value::Kind::SInt64)) return v->integer;
    return std::nullopt;
}

// An empty text is still a text, so it replaces an earlier title, whereas a missing one leaves
// that title standing.
std::optional<std::string> as_text(const Value* v) {
    if (v == nullptr || v->kind != Value::Kind::Text) return std::nullopt;
    return text::utf8_lossy(std::string(v->text.c_str()));  // up to the first NUL
}

double coordinate(const Value& bounds, const char* key) {
    const Value* v = member(bounds, key);
    if (v == nullptr) return 0;
    using K = Value::Kind;
    switch (v->kind) {
        case K::SInt8: case K::SInt16: case K::SInt32: case K::SInt64: return static_cast<double>(v->integer);
        case K::Float32: case K::Float64: return v->real;
        default: return 0;
    }
}

std::optional<orvane::FrontWindowInfo> model(const std::vector<std::optional<Value>>& windows,
                                             std::int64_t pid) {
    // These outlive each turn of the loop on purpose. If a first matching window has the title "A"
    // but no number, and the next has number 7 but no title, the result is "A" with id 7.
    std::string title, app_name;
    orvane::WindowBounds bounds;
    for (const auto& window : windows) {
        if (!window) continue;
        const auto owner = as_number(member(*window, "kCGWindowOwnerPID"));
        // Compared in 64 bits, so a wide owner number cannot match by its low half.
        if (!owner || *owner != pid) continue;
        const Value* rect = member(*window, "kCGWindowBounds");
        // Bounds that are missing or not a dictionary skip the size test and keep whatever an
        // earlier window left.
        if (rect != nullptr && rect->kind == Value::Kind::Dictionary) {
            const orvane::WindowBounds r{coordinate(*rect, "X"), coordinate(*rect, "Y"),
                                         coordinate(*rect, "Width"), coordinate(*rect, "Height")};
            // 49.9 is passed over and 50.0 is kept. NaN is kept too, because it compares false
            // with everything. A window passed over here leaves no title or name behind, as those
            // are read further down.
            if (r.width < 50.0 || r.height < 50.0) continue;
            bounds = r;
        }
        if (auto t = as_text(member(*window, "kCGWindowName"))) title = *t;
        if (auto t = as_text(member(*window, "kCGWindowOwnerName"))) app_name = *t;
        // The first window with a readable number ends the search; one without it only contributes
        // its texts and bounds.
        if (auto number = as_number(member(*window, "kCGWindowNumber"))) {
            std::string id;
            text::append_decimal(id, static_cast<long long>(*number));
            // A negative process id wraps around: -1 becomes 18446744073709551615.
            return orvane::FrontWindowInfo{title, app_name, id, static_cast<std::uint64_t>(pid), bounds};
        }
    }
    return std::nullopt;
}

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    // Opened once and kept for all inputs, so that long runs do not use up descriptors.
    static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    runtime::redirect_streams_for_testing(null_fd, null_fd);  // the reader's Diagnostic lines
    FuzzedDataProvider in(data, size);
    substitute::reset();
    // Counted after the reset, so that anything left from the previous input does not blur the
    // comparison at the end.
    const long live_before = substitute::live_objects();

    std::optional<std::int32_t> frontmost;
    // The narrow range meets the edge integers -1, 0 and 1, so windows can match without being
    // given the frontmost id.
    if (in.ConsumeBool()) frontmost = in.ConsumeBool() ? in.ConsumeIntegral<std::int32_t>() : in.ConsumeIntegralInRange(-1, 3);
    std::vector<std::optional<Value>> windows;
    const int count = in.ConsumeIntegralInRange(0, 12);
    for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        // One element in ten is NULL, which the model passes over.
        if (in.ConsumeIntegralInRange(0, 9) == 0) {
            windows.emplace_back(std::nullopt);
            continue;
        }
        windows.push_back(make_window(in, frontmost));
    }

    std::vector<CFTypeRef> elements;
    for (const auto& window : windows) elements.push_back(window ? object_of(*window) : nullptr);
    substitute::set_window_list(substitute::make_array(std::move(elements)));
    substitute::set_frontmost_process(frontmost);

    const auto found = orvane::get_active_window();
    // With no frontmost process the model looks for owner 0, so a window with that owner can still
    // be found.
    const auto expected = model(windows, frontmost.value_or(0));
    // Both must find a window or neither; only after this may `expected` be dereferenced below.
    if (found.has_value() != expected.has_value()) __builtin_trap();
    if (found) {
        if (found->title != expected->title || found->app_name != expected->app_name ||
            found->window_id != expected->window_id || found->process_id != expected->process_id ||
            !same(found->bounds.x, expected->bounds.x) || !same(found->bounds.y, expected->bounds.y) ||
            !same(found->bounds.width, expected->bounds.width) ||
            !same(found->bounds.height, expected->bounds.height)) {
            __builtin_trap();
        }
    }
    // The list has to go before the count, since its objects are alive until then.
    substitute::clear_window_list();
    if (substitute::live_objects() != live_before) __builtin_trap();  // something leaked or was freed twice
    return 0;
}
