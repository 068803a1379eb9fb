#pragma once
// The store's files, for the substitute's CFPreferences calls and for tests, and the scripts
// and counts behind the test controls (control.h).

#include <deque>
#include <string>
#include <string_view>

#include "apple/substitute/preference_value.h"

namespace substitute {

// What the store file holds under key, read afresh.
PrefValue stored_preference(std::string_view domain, std::string_view key);
// The file that holds a domain; empty when neither XDG_CONFIG_HOME nor HOME is usable.
std::string preference_file(std::string_view domain);

// What the test controls set and read here. The programs never script a read.
struct PreferenceControls {
    std::deque<PrefValue> scripted_reads;  // CFPreferencesCopyValue answers these first, in order
    long reads = 0;                        // CFPreferencesCopyValue calls
    bool synchronize_result = true;        // what CFPreferencesAppSynchronize answers
};
extern PreferenceControls preference_controls;

}  // namespace substitute
