// dslogout: ends the directory login at this workstation.
#include <span>

#include "command/console.h"
#include "command/dslogin/login_run.h"

int main(int argc, char** argv) {
    const std::span<const char* const> arguments(argv + (argc > 0 ? 1 : 0), argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
    dspass::exitWith(static_cast<int>(dslogin::runDslogout(arguments)));
}
