// The pieces the name layer is built from: delimiters, the attribute-type table, the helpers that
// type, compare and write RDNs. Shared by the parser, canonicalisation and abbreviation.
#pragma once

#include "ds_directory.h"
#include "dstypes.h"

inline constexpr unicode rdnDelimStr[] = {'.', 0};
inline constexpr unicode dvDelimStr[] = {'+', 0};
inline constexpr unicode valueDelimStr[] = {'=', 0};
inline constexpr unicode uniDSRootName[] = {'[', 'R', 'o', 'o', 't', ']', 0};

inline constexpr unicode commonNameAbbrev[] = {'C', 'N', 0};
inline constexpr unicode countryNameAbbrev[] = {'C', 0};
inline constexpr unicode localityNameAbbrev[] = {'L', 0};
inline constexpr unicode organizationNameAbbrev[] = {'O', 0};
inline constexpr unicode organizationalUnitNameAbbrev[] = {'O', 'U', 0};
inline constexpr unicode stateOrProvinceNameAbbrev[] = {'S', 0};
inline constexpr unicode streetAddressAbbrev[] = {'S', 'A', 0};

struct AttributeType {
    const unicode* fullName;
    const unicode* abbreviation;
    int16 abbreviationLength;
};

// The seven attribute types the directory abbreviates, in table order.
extern const AttributeType attributeTypeTable[7];

// Space and underscore: alike when values are compared.
int16 IsSpace(unicode c);

// The RDN (first node) at 0-based position index, or null past the end.
RdnNode* rdnAt(RdnNode* first, int index);
inline bool hasType(const RdnNode* n) { return n->type != nullptr && n->typeLength > 0; }

int16 InheritRdnTypes(RdnNode** nameRdn, RdnNode** contextRdn);
int16 BuildNameFromRdnList(RdnNode* first, unicode* destination);
int16 SameCIString(int16 length1, const unicode* value1, int16 length2, const unicode* value2);

// Blanks the default type of a single-AVA RDN at position (leftmost = count, rightmost = 1).
void DropDefaultType(RdnNode* rdn, int count, int position);

// The context's own RDN list, which the name layer walks read-only; -303 for an invalid handle.
int16 contextNameList(NWDSContextHandle context, RdnList* list);

// The name context is at the root: no RDNs, or a first RDN whose value reads "[Root]".
bool contextAtRoot(const RdnList& contextList);

// Copies a special or passed-through name into a 257-character room; longer names are refused.
int16 copyBoundedName(unicode* destination, const unicode* source);

// Text written into a room of NWDS_MAX_DN_CHARS characters and a terminator.
class NameWriter {
public:
    explicit NameWriter(unicode* destination) : out_(destination) { out_[0] = 0; }
    bool fits(long more) const { return length_ + more <= NWDS_MAX_DN_CHARS; }
    // Appends when it fits; false (nothing written) when it does not.
    bool put(const unicode* text, long count);
    int length() const { return static_cast<int>(length_); }

private:
    unicode* out_;
    long length_ = 0;
};
