// Character folding shared by the case-insensitive comparisons of strings and of directory names.
#pragma once

#include "dstypes.h"

// One character through the monocase table. A character the table does not map, and every character
// while no monocase table is loaded, comes back unchanged; one whose folded form is two characters
// comes back as 0.
unicode UniMonoChar(unicode c);
