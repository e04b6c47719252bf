// The process-wide locale record and the tables beside it, as the last NWLSETLOCALE left them.
#pragma once

#include "dstypes.h"

namespace dslocale {

struct LocaleState {
    int16 countryCode = 0;
    int16 codePage = 437;
    int16 dateFormat = 0;
    char currencySymbol[5] = "$";
    char thousandsSeparator[2] = ",";
    char decimalSeparator[2] = ".";
    char dateSeparator[2] = "/";
    char timeSeparator[2] = ":";
    uint8 currencyFormat = 0;
    uint8 currencyDigits = 0;
    int16 timeFormat = 0;
    char dataListSeparator[2] = ",";
};

struct LocaleTables {
    uint8 dbcsVector[8] = {};
    uint8 upperCaseTable[256] = {};
    uint8 localeInfo[256] = {};  // collating weight of every byte
    char localeName[4] = {};
};

LocaleState& localeState();
LocaleTables& localeTables();

}  // namespace dslocale
