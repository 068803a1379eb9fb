// The report line of a FrontWindowInfo with arbitrary texts (decoded as the lookup decodes
// them) and arbitrary doubles: it must parse strictly, hold exactly the five members in order
// and the four of "position", each text as given, each finite double bit for bit, null for
// the others.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "orvane/src/report.h"
#include "text/decimal.h"
#include "text/utf8.h"

namespace {

using Json = nlohmann::ordered_json;

// Copying eight raw input bytes into the double reaches every bit pattern: NaNs with any payload,
// infinities, subnormals and -0.0.
double any_double(FuzzedDataProvider& in) {
    const std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A finite value must come back as a float: `50` without a fraction parses as an integer and
// traps. Comparing bytes also tells -0.0 from 0.0, which `==` would not.
void check_double(const Json& value, double expected) {
    if (!std::isfinite(expected)) {
        if (!value.is_null()) __builtin_trap();
        return;
    }
    if (!value.is_number_float()) __builtin_trap();
    const double got = value.get<double>();
    if (std::memcmp(&got, &expected, sizeof got) != 0) __builtin_trap();
}

// The order seen here is that of the text, because `ordered_json` keeps members as they came.
// Plain `json` would sort them and so hide a wrong order.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    orvane::FrontWindowInfo window;
    window.title = text::utf8_lossy(in.ConsumeRandomLengthString(256));
    window.app_name = text::utf8_lossy(in.ConsumeRandomLengthString(64));
    text::append_decimal(window.window_id, static_cast<long long>(in.ConsumeIntegral<std::int64_t>()));
    window.process_id = in.ConsumeIntegral<std::uint64_t>();
    window.bounds = {any_double(in), any_double(in), any_double(in), any_double(in)};

    const std::string line = orvane::render_window_report(window);
    // With exceptions off, a text that does not parse gives a discarded value, which the object
    // test below turns into a trap.
    const Json parsed = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) __builtin_trap();
    // This has to pass before any member is read: `operator[]` on a const object may not be given
    // a missing key.
    if (keys_of(parsed) != std::vector<std::string>{"appName", "position", "processId", "title", "windowId"}) {
        __builtin_trap();
    }
    // The type of `processId` is tested before `get`, which would quietly convert a float or a
    // negative number.
    if (parsed["appName"] != window.app_name || parsed["title"] != window.title ||
        parsed["windowId"] != window.window_id || !parsed["processId"].is_number_unsigned() ||
        parsed["processId"].get<std::uint64_t>() != window.process_id) {
        __builtin_trap();
    }
    const Json& position = parsed["position"];
    if (keys_of(position) != std::vector<std::string>{"height", "width", "x", "y"}) __builtin_trap();
    check_double(position["height"], window.bounds.height);
    check_double(position["width"], window.bounds.width);
    check_double(position["x"], window.bounds.x);
    check_double(position["y"], window.bounds.y);
    return 0;
}
