/*
 * Sets up the directory client in order (requester, locale, rule tables, context) and passes the
 * login and password calls on to it with that context. open must have ended in done before the
 * other calls are made. What it acquired is recorded in the members, from which the destructor
 * knows what to release, even after an open that stopped halfway.
 */
#include "command/dspasswd/directory_session.h"

#include "command/dspasswd/name_hint.h"
#include "command/dspasswd/station_cause.h"

namespace dspasswd {
namespace {

constexpr int16 kAllCategories = 0;
constexpr uint32 kNoOptions = 0;

}  // namespace

DirectorySession::~DirectorySession() {
    if (tablesLoaded_) NWFREEUNICODETABLES();
    if (context_ != NWDS_CONTEXT_FAILED) NWDSFREECONTEXT(context_);
}

Status DirectorySession::open() {
    if (int16 code = NWCallsInit(nullptr, nullptr); code != 0) {
        Text cause;
        // Only a missing requester has a cause to look for at the workstation; other codes go out
        // with the text still empty.
        if (code == NWE_REQUESTER_NOT_LOADED) describeStationCause(cause);
        return refuse(code, cause.view());
    }
    NWLSETLOCALE(kAllCategories, "");
    NWLLOCALECONV(&locale_);
    // The tables are chosen by the country and code page the locale call has just filled in, so it
    // must come first.
    int16 code = NWInitUnicodeTables(static_cast<int16>(locale_.country_id), static_cast<int16>(locale_.code_page));
    tablesLoaded_ = true;  // released on every later path, failed or not
    if (code != 0) {
        Text where;
        where << " for country ";
        where.decimal(locale_.country_id, 3) << " and code page ";
        where.decimal(locale_.code_page);
        return refuse(code, where.view());
    }
    context_ = NWDSCreateContext();
    if (context_ == NWDS_CONTEXT_FAILED) return refuse(DSE_CONTEXT_CREATION);
    return Status::done;
}

int16 DirectorySession::whoAmI(std::array<char, kNameBufferSize>& name) { return NWDSWhoAmI(context_, name.data()); }

int16 DirectorySession::verify(const char* name, Password& current) {
    return NWDSVerifyObjectPassword(context_, kNoOptions, name, current.data());
}

int16 DirectorySession::change(const char* name, Password& current, Password& fresh) {
    return NWDSChangeObjectPassword(context_, kNoOptions, name, current.data(), fresh.data());
}

int16 DirectorySession::login(const char* name, Password& password) {
    return NWDSLogin(context_, kNoOptions, name, password.data());
}

int16 DirectorySession::logout() { return NWDSLogout(); }

bool DirectorySession::doubledContextHint(const char* typed, Text& hint) const {
    // The qualified name picks the free function; without it the member would be found and the
    // call would not fit.
    return dspasswd::doubledContextHint(context_, typed, hint);
}

}  // namespace dspasswd
