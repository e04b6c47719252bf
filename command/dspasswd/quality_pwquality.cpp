/*
 * Has libpwquality score the new password, upper-cased as the directory would see it, against the
 * current one and the user's leaf name. Rating and the version text both start from
 * systemSettings, which loads the configuration and then switches the dictionary check off if no
 * dictionary can be read. When the settings cannot be created, new passwords pass unrated.
 */
#include <pwquality.h>
#include <unistd.h>

#include <array>
#include <memory>

#include "command/dspasswd/quality.h"
#include "dsclient.h"

namespace dspasswd {
namespace {

// Where cracklib keeps its dictionary when the settings name none (the cracklib-runtime package).
constexpr const char* kDefaultDictionary = "/var/cache/cracklib/cracklib_dict";
constexpr std::size_t kMostNameBytes = 256;

struct SettingsFree {
    void operator()(pwquality_settings_t* s) const { pwquality_free_settings(s); }
};
using Settings = std::unique_ptr<pwquality_settings_t, SettingsFree>;

// The path is a stem without an extension, so the test is made on a real file: the default becomes
// /var/cache/cracklib/cracklib_dict.pwd. A name of 4096 bytes or more counts as not installed,
// since no room is left for the terminating zero.
bool dictionaryInstalled(pwquality_settings_t* settings) {
    const char* path = nullptr;
    if (pwquality_get_str_value(settings, PWQ_SETTING_DICT_PATH, &path) != 0 || path == nullptr || *path == '\0')
        path = kDefaultDictionary;
    std::array<char, 4096> file{};
    Text name;
    name << path << ".pwd";
    if (name.view().size() >= file.size()) return false;
    std::copy(name.view().begin(), name.view().end(), file.begin());
    return ::access(file.data(), R_OK) == 0;
}

// The system's settings, as passwd reads them; without a dictionary its check is left out rather than
// failing every password.
Settings systemSettings(bool& dictionary) {
    Settings settings(pwquality_default_settings());
    // Returns with dictionary untouched, so callers set it to false beforehand.
    if (!settings) return settings;
    pwquality_read_config(settings.get(), nullptr, nullptr);  // no file: the defaults
    dictionary = dictionaryInstalled(settings.get());
    if (!dictionary) pwquality_set_int_value(settings.get(), PWQ_SETTING_DICT_CHECK, 0);
    return settings;
}

// The name the directory knows the user by, in its leaf: "CN=Admin.O=Org" and "Admin.Org" give "ADMIN".
void leafOf(std::string_view name, std::array<char, kMostNameBytes + 1>& leaf) {
    // The zero fill also terminates the leaf, which has one byte more than can be copied.
    // ".CN=Ann.Sales" loses its dot, is cut to "CN=Ann", then to "Ann", and ends as "ANN".
    leaf.fill('\0');
    if (!name.empty() && name.front() == '.') name.remove_prefix(1);
    name = name.substr(0, name.find('.'));
    if (auto equals = name.find('='); equals != std::string_view::npos) name.remove_prefix(equals + 1);
    for (std::size_t i = 0; i < name.size() && i < kMostNameBytes; ++i)
        leaf[i] = static_cast<char>(DStoupper(static_cast<uint8>(name[i])));
}

}  // namespace

bool rateNewPassword(const Password& fresh, const Password& current, std::string_view userName, Text& reason) {
    bool dictionary = false;
    Settings settings = systemSettings(dictionary);
    if (!settings) return true;
    // The folding is done on copies, so the passwords as typed stay unchanged; being Password
    // objects, the copies are wiped on every return.
    Password freshFolded, currentFolded;
    freshFolded.copyFrom(fresh);
    freshFolded.foldCase();
    currentFolded.copyFrom(current);
    currentFolded.foldCase();
    std::array<char, kMostNameBytes + 1> leaf{};
    leafOf(userName, leaf);
    void* auxiliary = nullptr;
    const int score = pwquality_check(settings.get(), freshFolded.data(), currentFolded.data(),
                                      leaf[0] != '\0' ? leaf.data() : nullptr, &auxiliary);
    // Errors are negative, so a score of 0 still passes. The auxiliary value belongs to the error
    // and goes to pwquality_strerror, which uses it for the wording and releases it.
    if (score >= 0) return true;
    std::array<char, PWQ_MAX_ERROR_MESSAGE_LEN> message{};
    const char* text = pwquality_strerror(message.data(), message.size(), score, auxiliary);
    reason << (text != nullptr ? text : "the password is weak");
    return false;
}

void describeRating(Text& text) {
    bool dictionary = false;
    Settings settings = systemSettings(dictionary);
    text << "Password rating: libpwquality, with the system's settings";
    if (!settings) text << " (which could not be set up: new passwords go unrated)";
    else if (dictionary) text << " and the cracklib dictionary";
    else text << "; no cracklib dictionary is installed, so none is checked";
    text << ".\nNew passwords are rated with a to z upper-cased, as the directory hashes them;\n"
            "the directory's own rules still decide.\n";
}

}  // namespace dspasswd
