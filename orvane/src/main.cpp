// orvane: reports the frontmost application's front window as one JSON line.

#include "orvane/src/report.h"
#include "runtime/process.h"

int main() { return runtime::run_program(orvane::run_orvane); }
