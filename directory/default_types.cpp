// The default typing rule: the types a typeless RDN gets from its level in the tree, given when a
// name is completed and dropped again when it is abbreviated.
#include "ds_directory.h"
#include "ds_unicode.h"
#include "dscodes.h"
#include "directory/name_parts.h"

extern "C" int16 NDSAPPLYDEFAULTRULE(int16* remaining, RdnNode** cursor, int16 count) {
    for (int16 i = 0; i < count; ++i) {
        RdnNode* rdn = *cursor;
        if (rdn == nullptr) return NW_SUCCESS;  // a count beyond the list types what is there
        if (!hasType(rdn)) {
            if (i == 0 && *remaining > 1) {
                rdn->type = commonNameAbbrev;
                rdn->typeLength = 2;
            } else if (*remaining == 1) {
                rdn->type = organizationNameAbbrev;
                rdn->typeLength = 1;
            } else {
                rdn->type = organizationalUnitNameAbbrev;
                rdn->typeLength = 2;
            }
        }
        for (const RdnNode* ava = rdn->nextAva; ava != nullptr; ava = ava->nextAva) {
            if (!hasType(ava)) return DSE_NAME_TYPE_UNKNOWN;
        }
        *cursor = rdn->nextRdn;
        --*remaining;
    }
    return NW_SUCCESS;
}

void DropDefaultType(RdnNode* rdn, int count, int position) {
    if (rdn == nullptr || rdn->nextAva != nullptr || !hasType(rdn)) return;
    const unicode* expected = organizationalUnitNameAbbrev;
    if (count > 1 && position == count) expected = commonNameAbbrev;
    else if (position == 1) expected = organizationNameAbbrev;
    const int16 length = UNILEN(expected);
    if (rdn->typeLength == length && UNINICMP(rdn->type, expected, length) == 0) rdn->typeLength = 0;
}
