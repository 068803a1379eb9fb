/*
 * Turns the front window's details into JSON text and an exit status. run_orvane does the lookup
 * first, and its result decides which stream is written and which status is returned.
 */
#include "orvane/src/report.h"

#include "orvane/src/json_value.h"
#include "runtime/output.h"

namespace orvane {

std::string render_window_report(const FrontWindowInfo& window) {
    JsonValue report = JsonValue::object();
    // The keys decide the output order, not these calls: appName, position, processId, title,
    // windowId, and inside position height, width, x, y.
    report.put("title", JsonValue::string(window.title));
    report.put("appName", JsonValue::string(window.app_name));
    report.put("windowId", JsonValue::string(window.window_id));
    report.put("processId", JsonValue::unsigned_integer(window.process_id));
    JsonValue position = JsonValue::object();
    position.put("x", JsonValue::from_double(window.bounds.x));
    position.put("y", JsonValue::from_double(window.bounds.y));
    position.put("width", JsonValue::from_double(window.bounds.width));
    position.put("height", JsonValue::from_double(window.bounds.height));
    report.put("position", std::move(position));
    std::string text;
    report.render(text);
    return text;
}

int run_orvane() {
    const std::optional<FrontWindowInfo> window = get_active_window();
    if (!window) {
        JsonValue failure = JsonValue::object();
        failure.put("error", JsonValue::null());
        std::string line;
        failure.render(line);
        runtime::write_stderr(line + "\n");
        return 1;
    }
    std::string line = render_window_report(*window);
    // write_stdout holds back whatever follows the last line feed, so ending with one sends the
    // whole line out now.
    line += '\n';
    runtime::write_stdout(line);
    return 0;
}

}  // namespace orvane
