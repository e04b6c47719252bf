// Built when libpwquality was not found: new passwords go to the directory unrated.
#include "command/dspasswd/quality.h"

namespace dspasswd {

bool rateNewPassword(const Password&, const Password&, std::string_view, Text&) { return true; }

void describeRating(Text& text) {
    text << "Password rating: not built in (dspasswd was built without libpwquality);\n"
            "new passwords go to the directory unrated, and only its own rules apply.\n";
}

}  // namespace dspasswd
