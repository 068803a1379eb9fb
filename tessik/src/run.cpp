/*
 * Brings one preference to 0 and reports how that went as JSON. A run reads the stored value
 * first; when it is already 0 and a short poll confirms it, nothing is written and the restart is
 * skipped. Otherwise the value is written, the restart callback runs, and a longer poll decides
 * between success and failure. Progress goes to standard error, so that standard output carries
 * the JSON line alone. The sleeper and the restart are handed in, which lets a caller replace
 * both.
 */
#include "tessik/src/run.h"

#include "apple/cf_owner.h"
#include "runtime/fatal.h"
#include "runtime/output.h"
#include "text/decimal.h"
#include "text/json_text.h"

namespace tessik {
namespace {

// verify_preference_value compares with a 0 of its own, so this constant cannot be changed alone.
constexpr std::int32_t kWantedValue = 0;
constexpr std::uint32_t kAlreadyZeroAttempts = 3;
constexpr std::uint64_t kAlreadyZeroDelayMs = 100;
// 25 reads with 24 sleeps of 200 ms between them wait up to 4800 ms, against 200 ms for the three
// reads of the shorter poll.
constexpr std::uint32_t kFinalAttempts = 25;
constexpr std::uint64_t kFinalDelayMs = 200;

// The three outcomes of a run that reaches its report.
ConfigResult already_zero(std::optional<std::int32_t> previous) {
    ConfigResult result;
    result.success = true;
    result.previous_value = previous;
    return result;
}

ConfigResult set_to_zero(std::optional<std::int32_t> previous) {
    ConfigResult result;
    result.success = true;
    result.previous_value = previous;
    result.changed = true;
    result.needs_restart = true;
    return result;
}

// The other fields keep their defaults, so the report shows success false and previous_value null.
ConfigResult verification_failed() {
    ConfigResult result;
    result.error = "Failed to verify preference was loaded after setting it";
    result.error_code = "VERIFICATION_FAILED";
    result.error_details = "cfprefsd may not have restarted or preference cache not refreshed";
    return result;
}

void append_member(std::string& out, const char* key) {
    // The text must already hold the opening brace, since back() on an empty string is undefined.
    if (out.back() != '{') out += ',';  // not the first member
    text::append_json_string(out, key);
    out += ':';
}

void append_bool_member(std::string& out, const char* key, bool value) {
    append_member(out, key);
    out += value ? "true" : "false";
}

void append_text_member(std::string& out, const char* key, const std::optional<std::string>& text) {
    if (!text) return;
    append_member(out, key);
    text::append_json_string(out, *text);
}

}  // namespace

ConfigResult ensure_fn_keys_standard(Sleeper& sleeper, DaemonRestart restart_daemon) {
    // Declared key first so that the domain is released first.
    const auto key = apple::create_cf_string("AppleFnUsageType");
    runtime::require_created(key.get());
    const auto domain = apple::create_cf_string("com.apple.HIToolbox");
    runtime::require_created(domain.get());

    const std::optional<std::int32_t> previous = read_preference_value(key.get(), domain.get());
    // With nothing stored, previous is empty and unequal to 0, so the run goes on to write.
    if (previous == kWantedValue) {
        runtime::write_stderr("[tessik] Preference already set to 0, verifying it's loaded...\n");
        if (verify_preference_value(key.get(), domain.get(), kAlreadyZeroAttempts,
                                    kAlreadyZeroDelayMs, sleeper)) {
            runtime::write_stderr("[tessik] Preference verified, no changes needed\n");
            return already_zero(previous);
        }
        runtime::write_stderr(
            "[tessik] Warning: Preference set but verification failed, will re-apply\n");
    }

    write_preference_value(key.get(), domain.get(), kWantedValue);
    runtime::write_stderr("[tessik] Killing cfprefsd to force preference reload...\n");
    // Runs after the write, so that the restarted daemon finds the new value. The callback returns
    // nothing; a restart that failed can show only through the poll below.
    restart_daemon();
    runtime::write_stderr("[tessik] Verifying preference was loaded...\n");
    if (!verify_preference_value(key.get(), domain.get(), kFinalAttempts, kFinalDelayMs,
                                 sleeper)) {
        return verification_failed();  // the 0 written stays; nothing is undone
    }
    runtime::write_stderr("[tessik] Preference successfully set and verified!\n");
    return set_to_zero(previous);
}

std::string render_config_result(const ConfigResult& result) {
    std::string out = "{";
    append_bool_member(out, "success", result.success);
    // Unlike the error texts, this member is present in every report, as null when no integer was
    // read.
    append_member(out, "previous_value");
    if (result.previous_value) {
        text::append_decimal(out, static_cast<long long>(*result.previous_value));
    } else {
        out += "null";
    }
    append_bool_member(out, "changed", result.changed);
    append_bool_member(out, "needs_restart", result.needs_restart);
    append_text_member(out, "error", result.error);
    append_text_member(out, "error_code", result.error_code);
    append_text_member(out, "error_details", result.error_details);
    out += '}';
    return out;
}

int run_tessik(Sleeper& sleeper, DaemonRestart restart_daemon) {
    const ConfigResult result = ensure_fn_keys_standard(sleeper, restart_daemon);
    runtime::write_stdout(render_config_result(result) + "\n");
    // A failed verification also ends with status 0; a caller tells it apart by success in the
    // JSON.
    return 0;
}

}  // namespace tessik
