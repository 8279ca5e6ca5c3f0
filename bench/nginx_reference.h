// nginx as the reference of a metaserver benchmark: one worker, keep-alive,
// no access log, serving one body from a fresh folder, so that the readers
// read the same bytes from a server that does nothing else.
#pragma once

#include <string>

#include "children.h"

namespace bench {

// nginx at `nginx` serving `body` as /NAME (`name` ending in .json is sent as
// application/json) on a free port of 127.0.0.1, under taskset -c `cpus`
// when that is not empty; false when it did not answer within 10 s.
bool StartNginx(const std::string& nginx, const std::string& cpus, const std::string& name, const std::string& body,
                int* port, child* c);

}  // namespace bench
