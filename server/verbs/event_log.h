// The server's log: one line per event on standard error, where journald keeps it ("dsserver NAME:
// what happened"). Never a password, hash or key. Refusals are many and alike: they are counted by
// code and reported together.
#pragma once

#include <string>

#include "dstypes.h"

namespace dsserver::verbs {

// The server's name at the head of every line.
void setLogName(const std::string& name);
void logEvent(const std::string& what);

void countRefusal(int16 code);
// "1 FD40, 3 FD63" for the refusals counted since the last call, and the count starts again; empty
// when there were none.
std::string takeRefusalSummary();

}  // namespace dsserver::verbs
