/* The directory client: every public interface, with C linkage. */
#ifndef DSCLIENT_H
#define DSCLIENT_H

#include "dstypes.h"
#include "dscodes.h"
#include "ds_requester.h"
#include "ds_locale.h"
#include "ds_unicode.h"
#include "ds_directory.h"
#include "ds_auth_credential.h"
#include "ds_auth.h"
#include "ds_requests.h"
#include "ds_password.h"

#endif
