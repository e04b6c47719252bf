// The attribute types that the directory writes in full or abbreviated.
#include "directory/name_parts.h"

namespace {

// The full spellings end in a zero because the table below gives no length for them.
constexpr unicode commonName[] = {'C', 'o', 'm', 'm', 'o', 'n', ' ', 'N', 'a', 'm', 'e', 0};
constexpr unicode countryName[] = {'C', 'o', 'u', 'n', 't', 'r', 'y', ' ', 'N', 'a', 'm', 'e', 0};
constexpr unicode localityName[] = {'L', 'o', 'c', 'a', 'l', 'i', 't', 'y', ' ', 'N', 'a', 'm', 'e', 0};
constexpr unicode organizationName[] = {'O', 'r', 'g', 'a', 'n', 'i', 'z', 'a', 't',
                                        'i', 'o', 'n', ' ', 'N', 'a', 'm', 'e', 0};
// Begins with the same twelve letters as Organization Name, so a comparison has to go beyond those
// to tell the two apart.
constexpr unicode organizationalUnitName[] = {'O', 'r', 'g', 'a', 'n', 'i', 'z', 'a', 't', 'i', 'o', 'n', 'a',
                                              'l', ' ', 'U', 'n', 'i', 't', ' ', 'N', 'a', 'm', 'e', 0};
constexpr unicode stateOrProvinceName[] = {'S', 't', 'a', 't', 'e', ' ', 'o', 'r', ' ', 'P', 'r',
                                           'o', 'v', 'i', 'n', 'c', 'e', ' ', 'N', 'a', 'm', 'e', 0};
constexpr unicode streetAddress[] = {'S', 't', 'r', 'e', 'e', 't', ' ', 'A', 'd', 'd', 'r', 'e', 's', 's', 0};

}  // namespace

// Each row holds the full spelling, the abbreviation and the abbreviation's length without its
// terminator, 2 for Common Name and 1 for Country Name; change the number together with the
// abbreviation. The bound is written out: an eighth row does not compile until it is raised, and a
// removed row would leave null pointers at the end unless it is lowered.
const AttributeType attributeTypeTable[7] = {
    {commonName, commonNameAbbrev, 2},
    {countryName, countryNameAbbrev, 1},
    {localityName, localityNameAbbrev, 1},
    {organizationName, organizationNameAbbrev, 1},
    {organizationalUnitName, organizationalUnitNameAbbrev, 2},
    {stateOrProvinceName, stateOrProvinceNameAbbrev, 1},
    {streetAddress, streetAddressAbbrev, 2},
};
