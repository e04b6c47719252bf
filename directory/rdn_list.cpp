// Dotted names parsed into RDN lists, and their release.
#include <cstring>

#include "ds_directory.h"
#include "ds_unicode.h"
#include "dscodes.h"
#include "directory/name_parts.h"
#include "runtime/far_heap.h"

namespace {

// The list's count is 16 bits; nothing else bounds a list (a name to abbreviate may be far longer than
// a canonical one), so a list is refused only where one more RDN would wrap the count.
constexpr uint16 kMaxRdns = 0xFFFF;

RdnNode* newNode() {
    auto* node = static_cast<RdnNode*>(farmalloc(sizeof(RdnNode)));
    if (node != nullptr) std::memset(node, 0, sizeof(RdnNode));
    return node;
}

void freeRdn(RdnNode* rdn) {
    while (rdn != nullptr) {
        RdnNode* next = rdn->nextAva;
        farfree(rdn);
        rdn = next;
    }
}

// The row a full type name could be, chosen by its length and first letter; -1 for none.
int candidateRow(const unicode* type, int16 length) {
    const unicode first = type[0] | 0x20;  // the letters tested are ASCII
    switch (length) {
        case 11: return first == 'c' ? 0 : -1;
        case 12: return first == 'c' ? 1 : -1;
        case 13: return first == 'l' ? 2 : -1;
        case 14: return first == 's' ? 6 : -1;
        case 17: return first == 'o' ? 3 : -1;
        case 22: return first == 's' ? 5 : -1;
        case 24: return first == 'o' ? 4 : -1;
        default: return -1;
    }
}

void abbreviateType(RdnNode* node) {
    const int row = candidateRow(node->type, node->typeLength);
    if (row < 0) return;
    const AttributeType& t = attributeTypeTable[row];
    if (UNINICMP(node->type, t.fullName, node->typeLength) != 0) return;
    node->type = t.abbreviation;
    node->typeLength = t.abbreviationLength;
}

int16 ParseAva(const unicode** cursor, RdnNode** out) {
    const unicode* text = nullptr;
    int16 length = 0;
    if (GETTOKEN(cursor, &text, &length) != NDS_TOKEN_TEXT) return DSE_NAME_TEXT_EXPECTED;
    RdnNode* node = newNode();
    if (node == nullptr) return DSE_NO_MEMORY;
    node->type = text;
    node->typeLength = length;

    const unicode* next = nullptr;
    int16 nextLength = 0;
    const int16 kind = GETTOKEN(cursor, &next, &nextLength);
    if (kind != NDS_TOKEN_VALUE_DELIM) {
        PUSHTOKEN(kind, next);
        node->value = node->type;
        node->valueLength = node->typeLength;
        node->type = nullptr;
        node->typeLength = 0;
        *out = node;
        return NW_SUCCESS;
    }
    if (GETTOKEN(cursor, &next, &nextLength) != NDS_TOKEN_TEXT) {
        farfree(node);
        return DSE_NAME_TEXT_EXPECTED;
    }
    node->value = next;
    node->valueLength = nextLength;
    abbreviateType(node);
    *out = node;
    return NW_SUCCESS;
}

// Puts a typed AVA in its place in the RDN's chain, ordered by type; equal types are refused.
int16 insertTyped(RdnNode** rdn, RdnNode* ava) {
    RdnNode** link = rdn;
    for (RdnNode* at = *rdn; at != nullptr; link = &at->nextAva, at = at->nextAva) {
        const int16 longer = ava->typeLength > at->typeLength ? ava->typeLength : at->typeLength;
        const int16 order = UNINICMP(ava->type, at->type, longer);
        if (order == 0) return DSE_NAME_DUPLICATE_TYPE;
        if (order < 0) break;
    }
    ava->nextAva = *link;
    *link = ava;
    return NW_SUCCESS;
}

// Parses one RDN into *rdn; on failure *rdn holds whatever was built, for the caller to release.
int16 ParseRdn(const unicode** cursor, RdnNode** rdn) {
    int16 code = ParseAva(cursor, rdn);
    if (code != NW_SUCCESS) return code;
    const bool typed = hasType(*rdn);
    for (;;) {
        const unicode* text = nullptr;
        int16 length = 0;
        const int16 kind = GETTOKEN(cursor, &text, &length);
        if (kind != NDS_TOKEN_AVA_DELIM) {
            PUSHTOKEN(kind, text);
            return NW_SUCCESS;
        }
        RdnNode* ava = nullptr;
        code = ParseAva(cursor, &ava);
        if (code != NW_SUCCESS) return code;
        if (typed && !hasType(ava)) code = DSE_NAME_TYPELESS_AFTER_TYPED;
        else if (!typed && hasType(ava)) code = DSE_NAME_TYPED_AFTER_TYPELESS;
        else if (typed) code = insertTyped(rdn, ava);
        else {
            RdnNode* last = *rdn;
            while (last->nextAva != nullptr) last = last->nextAva;
            last->nextAva = ava;
        }
        if (code != NW_SUCCESS) {
            farfree(ava);
            return code;
        }
    }
}

int16 parseList(const unicode* name, RdnList* list) {
    const unicode* cursor = name;
    RdnNode* last = nullptr;
    int16 code = ParseRdn(&cursor, &list->first);
    if (code != NW_SUCCESS) return code;
    last = list->first;
    for (;;) {
        ++list->count;
        const unicode* text = nullptr;
        int16 length = 0;
        const int16 kind = GETTOKEN(&cursor, &text, &length);
        if (kind == NDS_TOKEN_END) return NW_SUCCESS;
        if (kind != NDS_TOKEN_RDN_DELIM) return DSE_NAME_RDN_DELIMITER;
        if (list->count == kMaxRdns) return DSE_DN_TOO_LONG;
        code = ParseRdn(&cursor, &last->nextRdn);
        if (code != NW_SUCCESS) return code;
        last = last->nextRdn;
    }
}

}  // namespace

RdnNode* rdnAt(RdnNode* first, int index) {
    while (first != nullptr && index-- > 0) first = first->nextRdn;
    return first;
}

extern "C" {

int16 NDSCREATERDNLIST(const unicode* name, RdnList* list) {
    if (list == nullptr) return DSE_NULL_POINTER;
    list->count = 0;
    list->first = nullptr;
    if (name == nullptr) return DSE_NULL_POINTER;
    INITTOKENS();
    const int16 code = parseList(name, list);
    if (code != NW_SUCCESS) NDSFREERDNLIST(list);
    return code;
}

void NDSFREERDNLIST(RdnList* list) {
    if (list == nullptr) return;
    RdnNode* rdn = list->first;
    while (rdn != nullptr) {
        RdnNode* next = rdn->nextRdn;
        freeRdn(rdn);
        rdn = next;
    }
    list->count = 0;
    list->first = nullptr;
}

}  // extern "C"
