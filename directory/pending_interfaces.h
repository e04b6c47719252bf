// The context, buffer and connection calls that name resolution makes.
#pragma once

#include "ds_directory.h"
#include "ds_requester.h"
