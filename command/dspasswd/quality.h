// The rating of a new password before it is sent, by libpwquality (the library behind passwd's quality
// checks) when dspasswd was built with it. The directory upper-cases a to z before it hashes, so the
// password is rated in that form: case adds nothing. The directory's own rules still decide.
#pragma once

#include <string_view>

#include "command/dspasswd/password.h"
#include "command/dspasswd/text.h"

namespace dspasswd {

// False when the new password is weak, with the reason in libpwquality's words added to the text. The
// current password and the user's name, as the directory would see them, are rated against it too.
bool rateNewPassword(const Password& fresh, const Password& current, std::string_view userName, Text& reason);

// How new passwords are rated in this build, for --version.
void describeRating(Text& text);

}  // namespace dspasswd
