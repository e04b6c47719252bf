// dspasswd: changes a directory password, saying whose, asking twice and naming every refusal.
#include <span>

#include "command/console.h"
#include "command/dspasswd/dspasswd_run.h"

int main(int argc, char** argv) {
    const std::span<const char* const> arguments(argv + (argc > 0 ? 1 : 0), argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
    dspass::exitWith(static_cast<int>(dspasswd::runDspasswd(arguments)));
}
