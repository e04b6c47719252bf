// dspass: changes the directory password of the user who is logged in at this workstation.
#include "command/console.h"
#include "command/password_change.h"

int main(int, char**) { dspass::exitWith(dspass::changePassword()); }
