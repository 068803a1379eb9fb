// orvane: reports the frontmost application's front window as one JSON line.

#include "orvane/src/report.h"
#include "runtime/process.h"

int main() { return runtime::run_program_body(orvane::run_orvane); }
