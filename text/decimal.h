#pragma once
// Decimal integers, as the JSON lines, the fatal report and the error texts write them.

#include <string>

namespace text {

void append_decimal(std::string& out, unsigned long long value);
void append_decimal(std::string& out, long long value);

}  // namespace text
