#pragma once
// The store's files, for the substitute's CFPreferences calls and for tests.

#include <string>
#include <string_view>

#include "apple/substitute/preference_value.h"

namespace substitute {

// What the store file holds under key, read afresh.
PrefValue stored_preference(std::string_view domain, std::string_view key);
// The file that holds a domain; empty when neither XDG_CONFIG_HOME nor HOME is usable.
std::string preference_file(std::string_view domain);

}  // namespace substitute
