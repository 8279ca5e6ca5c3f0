// Writing /metrics in the text format monitoring systems read: a metric's
// HELP and TYPE lines, then one line per series ("name{label=\"x\"} value").
// The list's and the HTTP side's metrics (site.cpp) and the live side's
// (live_hub.cpp) are written with these.
#pragma once

#include <cstdint>
#include <string>

namespace meta {

inline void MetricHelp(std::string* out, const char* name, const char* type, const char* help) {
  *out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

inline void MetricValue(std::string* out, const std::string& series, uint64_t value) {
  *out += series + " " + std::to_string(value) + "\n";
}

}  // namespace meta
