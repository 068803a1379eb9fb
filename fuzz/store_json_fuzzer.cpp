// The preference store's reader held to nlohmann's JSON parser, written by other hands: a text
// one reads as an object the other reads too, with the same members in the same order and the
// same values (escapes and surrogate pairs included, the last of a repeated key winning), and
// a text we refuse is left byte for byte as it was by a set.
//
// Where the two may differ by design: we refuse a leading byte order mark (JSON allows a
// reader either way; ours never writes one), a NUL byte anywhere (nlohmann takes one outside a
// string for the end of the input) and nesting deeper than kMaxDepth. A number that a double
// or a 64-bit integer cannot hold is Other to us, where nlohmann keeps a zero or an unsigned
// integer, or refuses the whole text (beyond a double's range: such texts are not compared).

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "apple/cf_owner.h"
#include "apple/substitute/preference_store.h"
#include "apple/substitute/store_json.h"

namespace {

using Json = nlohmann::ordered_json;
using substitute::PrefValue;

void require(bool holds) {
    if (!holds) __builtin_trap();
}

// Whether a value inside a member's value sits within kMaxDepth containers, as ours counts.
bool within_depth(const Json& value, int containers) {
    if (containers >= substitute::kMaxDepth) return false;
    if (!value.is_structured()) return true;
    for (const auto& item : value) {
        if (!within_depth(item, containers + 1)) return false;
    }
    return true;
}

// A number's digits before its exponent hold something other than zeros.
bool nonzero_mantissa(std::string_view text) {
    for (const char c : text.substr(0, text.find_first_of("eE"))) {
        if (c >= '1' && c <= '9') return true;
    }
    return false;
}

// What we read of a member's value against what nlohmann read of it.
void compare(const PrefValue& ours, const Json& theirs, std::string_view text) {
    using Kind = PrefValue::Kind;
    switch (theirs.type()) {
        case Json::value_t::string: require(ours == PrefValue::of_text(theirs.get<std::string>())); break;
        case Json::value_t::boolean: require(ours == PrefValue::of_truth(theirs.get<bool>())); break;
        case Json::value_t::number_integer: require(ours == PrefValue::of_integer(theirs.get<std::int64_t>())); break;
        case Json::value_t::number_unsigned:
            if (theirs.get<std::uint64_t>() <= INT64_MAX) {
                require(ours == PrefValue::of_integer(static_cast<std::int64_t>(theirs.get<std::uint64_t>())));
            } else {
                require(ours.kind == Kind::Other);
            }
            break;
        case Json::value_t::number_float: {
            const double value = theirs.get<double>();
            if (ours.kind == Kind::Real) {
                require(std::memcmp(&ours.real, &value, sizeof value) == 0);
            } else {
                // Beyond a double's range either way, or an integer beyond 64 bits.
                require(ours.kind == Kind::Other);
                require(!std::isfinite(value) || (value == 0 && nonzero_mantissa(text)) ||
                        text.find_first_of(".eE") == std::string_view::npos);
            }
            break;
        }
        default: require(ours.kind == Kind::Other); break;  // null, array, object
    }
}

std::string read_all(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

void write_all(const std::string& path, std::string_view text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    require(fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
    close(fd);
}

// A set against a store we cannot read must leave it as it was.
void set_leaves_untouched(std::string_view text) {
    static const std::string store = substitute::preference_file("com.apple.HIToolbox");
    write_all(store, text);
    const auto domain = apple::create_cf_string("com.apple.HIToolbox");
    const auto key = apple::create_cf_string("AppleFnUsageType");
    const std::int32_t zero = 0;
    const auto number = apple::adopt_cf(CFNumberCreate(nullptr, kCFNumberSInt32Type, &zero));
    CFPreferencesSetValue(key.get(), number.get(), domain.get(), kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    require(read_all(store) == text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The store lives in a folder of the fuzzer's own, never the user's.
    static char folder[] = "/tmp/store-json-fuzzer-XXXXXX";
    require(mkdtemp(folder) != nullptr);
    setenv("XDG_CONFIG_HOME", folder, 1);
    require(mkdir((std::string(folder) + "/cfpreferences").c_str(), 0700) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto ours = substitute::parse_store(text);
    Json theirs;
    try {
        theirs = Json::parse(text.begin(), text.end());
    } catch (const Json::out_of_range&) {
        return 0;  // a number beyond a double's range: nlohmann refuses the text, we keep it
    } catch (const Json::exception&) {
        theirs = Json(Json::value_t::discarded);
    }
    const bool bom = text.starts_with("\xEF\xBB\xBF");
    // nlohmann ends its input at a NUL byte; JSON has no place for one unescaped.
    const bool nul = text.find('\0') != std::string_view::npos;
    bool theirs_accepted = !theirs.is_discarded() && theirs.is_object() && !bom && !nul;
    if (theirs_accepted) {
        for (const auto& item : theirs.items()) theirs_accepted = theirs_accepted && within_depth(item.value(), 0);
    }
    require(ours.has_value() == theirs_accepted);
    if (!ours) {
        set_leaves_untouched(text);
        return 0;
    }
    // Our members, a repeated key counted once at its first place with its last value.
    std::vector<const substitute::StoredMember*> last;
    for (const auto& member : *ours) {
        bool seen = false;
        for (auto& kept : last) {
            if (kept->key == member.key) {
                kept = &member;
                seen = true;
            }
        }
        if (!seen) last.push_back(&member);
    }
    require(last.size() == theirs.size());
    std::size_t at = 0;
    for (const auto& item : theirs.items()) {
        const substitute::StoredMember& member = *last[at++];
        require(member.key == item.key());
        // The value's text is exactly the value: nlohmann reads it alone as the same.
        require(Json::parse(member.value_text.begin(), member.value_text.end(), nullptr, false) == item.value());
        compare(substitute::value_of_text(member.value_text), item.value(), member.value_text);
    }
    return 0;
}
