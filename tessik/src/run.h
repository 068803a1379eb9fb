#pragma once
// One whole run: make sure AppleFnUsageType in com.apple.HIToolbox holds 0, restart the
// daemon when it was written, verify, and report one JSON line.

#include <cstdint>
#include <optional>
#include <string>

#include "tessik/src/preferences.h"

namespace tessik {

struct ConfigResult {
    bool success = false;
    std::optional<std::int32_t> previous_value;
    bool changed = false;
    bool needs_restart = false;
    std::optional<std::string> error;
    std::optional<std::string> error_code;
    std::optional<std::string> error_details;
};

using DaemonRestart = void (*)();

// Every step up to the report; the key and domain strings live exactly as long as this call.
ConfigResult ensure_fn_keys_standard(Sleeper& sleeper, DaemonRestart restart_daemon);

// The record in field order, compact, absent texts left out; no line feed.
std::string render_config_result(const ConfigResult& result);

// The run and its JSON line; returns the exit status.
int run_tessik(Sleeper& sleeper, DaemonRestart restart_daemon);

}  // namespace tessik
