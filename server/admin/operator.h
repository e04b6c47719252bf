// Who runs an administrator's command, as the audit names them: "admin:LOGIN", with the user sudo
// was run from when there was one.
#pragma once

#include <cstdint>
#include <string>

#include "server/store/records.h"

namespace dsserver::admin {

std::string operatorName();

// An audit row of an administrator's command on the entry, with a fixed note.
store::AuditRecord adminRecord(std::uint32_t entryId, const char* note);

}  // namespace dsserver::admin
