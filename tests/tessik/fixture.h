/*
 * Points XDG_CONFIG_HOME at a new folder for each test and compares the substitute's live object
 * count before and after, so an object still held at TearDown fails the test. store() writes the
 * preference file directly, and stored() asks the substitute for the value.
 */
#pragma once
// In-process runs against the substitute: a throwaway configuration folder, a sleeper that
// only records, and captured output.

#include <stdlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apple/substitute/control.h"
#include "tessik/src/preferences.h"
#include "tests/support/captured_output.h"
#include "tests/support/temp_dir.h"

namespace tessik_tests {

inline constexpr const char* kDomain = "com.apple.HIToolbox";
inline constexpr const char* kKey = "AppleFnUsageType";

// Returns from a sleep at once and keeps its length in call order, so delays can be checked
// without waiting.
class RecordingSleeper final : public tessik::Sleeper {
public:
    void sleep_ms(std::uint64_t milliseconds) override { sleeps.push_back(milliseconds); }
    std::vector<std::uint64_t> sleeps;
};

class TessikTest : public testing::Test {
protected:
    void SetUp() override {
        substitute::reset();
        setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        // Only the difference from this count matters, so objects left from earlier do not fail
        // this test.
        live_at_start_ = substitute::live_objects();
    }
    void TearDown() override {
        EXPECT_EQ(substitute::live_objects(), live_at_start_) << "an object was not released";
        unsetenv("XDG_CONFIG_HOME");
    }

    void store(const substitute::PrefValue& value) {
        // An absent value writes {}, a file without the key; the integer 3 writes
        // {"AppleFnUsageType":3}.
        const std::string members = value.kind == substitute::PrefValue::Kind::Absent
                                        ? ""
                                        : "\"" + std::string(kKey) + "\":" + json(value);
        // write_file creates no folders, so this comes first; on a second store the folder exists
        // and mkdir's failure is ignored.
        testing_support::make_folder(config_.path() + "/cfpreferences");
        testing_support::write_file(substitute::preference_file(kDomain), "{" + members + "}");
    }
    substitute::PrefValue stored() const { return substitute::stored_preference(kDomain, kKey); }

    testing_support::TempDir config_;
    RecordingSleeper sleeper_;
    long live_at_start_ = 0;

private:
    static std::string json(const substitute::PrefValue& value) {
        using Kind = substitute::PrefValue::Kind;
        switch (value.kind) {
            case Kind::Integer: return std::to_string(value.integer);
            case Kind::Real: return std::to_string(value.real);  // fixed notation: a JSON fraction
            // The text goes in unescaped, so it must hold no quote, backslash or control
            // character.
            case Kind::Text: return "\"" + value.text + "\"";
            case Kind::Truth: return value.truth ? "true" : "false";
            default: return "[]";
        }
    }
};

}  // namespace tessik_tests
