/*
 * Keeps the latest failure in one shared record, which fail overwrites and the exported functions
 * expose or reset.
 */
#include "auth/toolkit/error_record.h"

#include <cstddef>

namespace toolkit {
namespace {

ATBToolkitError record{};

}  // namespace

int16 fail(int16 status, int16 diagnostic, const char* name) {
    record.status = status;
    record.diagnostic = diagnostic;
    std::size_t i = 0;
    // Stops one short of the array, so a longer name is cut and the terminator fits.
    for (; name[i] != '\0' && i + 1 < sizeof record.name; ++i) record.name[i] = name[i];
    record.name[i] = '\0';
    return status;
}

}  // namespace toolkit

extern "C" const ATBToolkitError* ATBTOOLKITERROR(void) { return &toolkit::record; }

extern "C" void ATBCLEARTOOLKITERROR(void) { toolkit::record = ATBToolkitError{}; }
