// The command's whole run, from client initialisation to the final release: what main runs, and what
// tests run to see exactly what main does.
#pragma once

namespace dspass {

// Runs every step of the password change in order, stopping at the first that fails; the exit status:
// 1 after a failure, else the code of the final context release.
int changePassword();

}  // namespace dspass
