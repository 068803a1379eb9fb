#pragma once
// The preference store's file: one JSON object, read in one linear pass into its top-level
// members, each kept as the exact text of its key and its value, so that a rewrite changes
// only the member it sets. Deeper than kMaxDepth, larger than kMaxStoreBytes, or not strictly
// JSON (a NUL and anything else after the object included): unparsable.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apple/substitute/preference_value.h"

namespace substitute {

// Far above any real preference domain (a few KiB to a few hundred KiB).
inline constexpr std::size_t kMaxStoreBytes = std::size_t{16} << 20;
inline constexpr int kMaxDepth = 512;

// A member of the text it was read from: the texts are views into it, so the text must be
// kept while its members are used.
struct StoredMember {
    std::string key;              // decoded, for look-ups
    std::string_view key_text;    // as written, quotes included
    std::string_view value_text;  // as written
};

std::optional<std::vector<StoredMember>> parse_store(std::string_view text);

// The same pass without the list: each member's key and value as written, in order, to
// `visit`; false when the text is no store (some members may have been visited by then). A
// domain of millions of tiny members costs no more than its text.
using MemberVisitor = void (*)(void* context, std::string_view key_text, std::string_view value_text);
bool visit_store(std::string_view text, MemberVisitor visit, void* context);

// Whether a key as written (quotes and escapes) is `key`.
bool key_is(std::string_view key_text, std::string_view key);

// The member's value as the store holds it: integers beyond 64 bits, null, arrays and objects
// are Other.
PrefValue value_of_text(std::string_view value_text);

// The JSON text for a value (a key's: text::json_string_of_bytes).
std::string json_text_of(const PrefValue& value);

// "{k:v,…}\n", the members in their order.
std::string render_store(const std::vector<StoredMember>& members);

}  // namespace substitute
