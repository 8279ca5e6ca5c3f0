// The CPUs a benchmark gives the servers it measures and the load beside
// them: the servers under taskset, this program (and every thread and child
// it starts afterwards) on the others, so that neither competes with the
// other and two servers compared are compared on equal cores.
#pragma once

#include <sched.h>

#include <string>
#include <vector>

namespace bench {

// The CPUs a list such as "0,1" or "0-3,8" names; false when it names none or
// is not such a list.
bool ParseCpus(const std::string& text, cpu_set_t* cpus);

// This process on `load` when it is not empty, else on every CPU it may use
// but `servers`; false with a message (naming `program`) when that leaves
// none or a list is wrong. Call it before any thread starts.
bool PinLoad(const std::string& servers, const std::string& load, const char* program);

// `argv` under taskset -c `cpus`; as it is when `cpus` is empty.
std::vector<std::string> OnCpus(const std::string& cpus, std::vector<std::string> argv);

}  // namespace bench
