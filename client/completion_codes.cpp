/*
 * Turns a completion code into a short English text for messages and logs. The lookup has two
 * stages: a linear search of a constant table for an exact match, then a test of the code's high
 * byte against two families of codes whose members have no row of their own. A code that fits
 * neither gets a fixed text, so a caller has a string to print whatever it passes in. Nothing here
 * is written after compilation, so calls share no changing state and need no set-up or order.
 */
#include <array>

#include "dscodes.h"

namespace {

// One row of the table. It stays a plain aggregate so that the rows can be constant expressions.
struct CodeText {
    // Brace initialisation refuses a constant that does not fit int16, so a code declared too wide
    // stops the build instead of being cut to another code's value.
    int16 code;
    // Points to a string literal, which lives as long as the program; the lookup hands this
    // pointer out as it is.
    const char* text;
};

// The array's length is deduced from the rows, so adding a code takes one new row and no count to
// update; the deduction needs each row to name CodeText. Rows need no sorting, but a code should
// appear once: nothing checks for duplicates, and a second row with the same code would never be
// reached.
constexpr std::array kCodeTexts = {
    CodeText{NW_SUCCESS, "success"},
    CodeText{NWE_DOS_COUNTRY_FAILED, "DOS country query failed"},
    CodeText{NWE_CONNECTION_SLOT_SET, "connection slot call counted as success"},
    CodeText{NWE_STAGING_OVERFLOW, "request or reply larger than the staging buffer"},
    CodeText{NWE_BAD_BUFFER, "a fragment lies outside the memory it names"},
    CodeText{NWE_REQUESTER_NOT_LOADED, "no requester of the kind needed is loaded"},
    CodeText{NWE_SHELL_CONN_NOT_IN_USE, "no shell, or connection not in use"},
    CodeText{NWE_NO_DS_CONNECTION, "no directory connection found"},
    CodeText{NWE_PREFERRED_DS_STILL, "preferred directory server: handle still delivered"},
    CodeText{NWE_DOS_FAILED_NO_CODE, "DOS call failed without an error code"},
    CodeText{DSE_AUTH_NO_MEMORY, "out of memory in the authentication layer"},
    CodeText{DSE_SUCCESS_WITH_REPLY, "server code treated as success with a reply"},
    CodeText{DSE_NO_MEMORY, "not enough memory"},
    CodeText{DSE_BAD_KEY, "context key not supported"},
    CodeText{DSE_BAD_CONTEXT, "invalid context handle"},
    CodeText{DSE_NO_ROOM, "no room to write"},
    CodeText{DSE_NO_DATA, "not enough data, or string without terminator"},
    CodeText{DSE_NAME_TEXT_EXPECTED, "name syntax: text expected"},
    CodeText{DSE_NAME_TYPELESS_AFTER_TYPED, "name syntax: typeless value after a typed one"},
    CodeText{DSE_NAME_TYPED_AFTER_TYPELESS, "name syntax: typed value after a typeless one"},
    CodeText{DSE_NAME_DOTS_BOTH_ENDS, "name syntax: leading and trailing dots"},
    CodeText{DSE_NAME_RDN_DELIMITER, "name syntax: expected a dot or the end"},
    CodeText{DSE_NAME_TOO_MANY_DOTS, "name syntax: more trailing dots than the context has names"},
    CodeText{DSE_NAME_TYPE_UNKNOWN, "name syntax: attribute type cannot be found"},
    CodeText{DSE_NAME_COUNTRY_TOO_LONG, "name syntax: country value longer than 2 characters"},
    CodeText{DSE_UNEXPECTED_FORM, "server name or public key in an unexpected form"},
    CodeText{DSE_ZERO_BUFFER, "reply buffer of size 0 asked for"},
    CodeText{DSE_CONTEXT_CREATION, "context creation failed"},
    CodeText{DSE_UNEXPECTED_ANSWER, "directory answer of an unexpected kind"},
    CodeText{DSE_NULL_POINTER, "required pointer argument is null"},
    CodeText{DSE_NO_CONNECTABLE_SERVER, "no server that holds the object could be connected"},
    CodeText{DSE_NAME_DUPLICATE_TYPE, "name syntax: the same attribute type twice in one name"},
    CodeText{DSE_NO_LOGIN_RECORD, "no valid login record"},
    CodeText{DSE_DN_TOO_LONG, "canonical name longer than 256 characters"},
    CodeText{TABLES_LOADED_OTHER_LOCALE, "tables are loaded for another country or code page"},
    CodeText{RULE_FILE_NOT_FOUND, "rule table file not found"},
    CodeText{RULE_FILE_TOO_MANY_OPEN, "too many files open"},
    CodeText{RULE_FILE_ACCESS_DENIED, "rule table file access denied"},
    CodeText{RULE_TABLE_NO_MEMORY, "no memory for a rule table"},
    CodeText{RULE_TABLE_INVALID_HANDLE, "invalid rule table handle"},
    CodeText{RULE_TABLE_WRONG_KIND, "rule table of the wrong kind"},
    CodeText{RULE_FILE_CORRUPT, "rule table file corrupt"},
    CodeText{RULE_NO_MAPPING, "a character has no mapping"},
    CodeText{RULE_FILE_OPEN_FAILED, "rule table file could not be opened"},
    CodeText{DSE_NO_SUCH_OBJECT, "no such object"},
    CodeText{DSE_AUTH_PRIMITIVE, "an authentication primitive failed"},
    CodeText{DSE_BAD_FRAGMENT, "malformed reply fragment"},
    CodeText{DSE_BAD_AUTH_BLOB, "invalid authentication data"},
    CodeText{DSE_TRY_NEXT_REFERRAL, "try the next referral"},
    CodeText{DSE_FINISH_LOGIN_CHECK, "finish-login reply did not check out"},
    CodeText{DSE_TOO_MANY_FRAGMENTS, "too many fragments, or an empty referral list"},
    CodeText{DSS_NO_SUCH_ATTRIBUTE, "server: no such attribute"},
    CodeText{DSS_UNPARSEABLE_REQUEST, "server: request could not be parsed"},
    CodeText{DSS_UNKNOWN_VERB, "server: verb not served"},
    CodeText{DSS_BAD_MESSAGE_HEADER, "server: bad directory message header"},
    CodeText{DSS_BAD_ENVELOPE, "server: envelope does not open"},
    CodeText{DSS_NO_CHALLENGE, "server: no login challenge issued"},
    CodeText{DSS_CHALLENGE_USED, "server: login challenge already used"},
    CodeText{DSS_CHALLENGE_EXPIRED, "server: login challenge expired"},
    CodeText{DSS_CHALLENGE_OTHER_ENTRY, "server: login challenge issued for another entry"},
    CodeText{DSS_CHALLENGE_MISMATCH, "server: change carries another challenge"},
    CodeText{DSS_ACCOUNT_LOCKED, "server: account locked by intruder detection"},
    CodeText{DSS_PASSWORD_TOO_SHORT, "server: new password too short"},
    CodeText{DSS_PASSWORD_REUSED, "server: new password used before"},
    CodeText{DSS_KEY_MISMATCH, "server: re-encrypted key is not the key held"},
    CodeText{DSS_BAD_KEY_BLOB, "server: re-encrypted key does not open"},
    CodeText{DSS_NOT_A_USER, "server: entry has no password"},
    CodeText{DSS_STORE_FAILURE, "server: store failure, nothing changed"},
    CodeText{DSS_UNSUPPORTED_REQUEST, "server: request form not served"},
    CodeText{DSS_ACCOUNT_DISABLED, "server: account disabled by an administrator"},
};

}  // namespace

// The result is never null and belongs to this code: the caller must not free or change it. C
// linkage keeps the name unmangled for C callers and rules out an overload with other parameters.
extern "C" const char* NWDescribeCompletionCode(int16 code) {
    // Exact matches come before the family tests, so a listed code that also lies in a family
    // keeps its specific text.
    for (const auto& c : kCodeTexts)
        if (c.code == code) return c.text;
    // Both sides of the family tests are made unsigned. A negative int16 base would otherwise be
    // widened to a negative int and never equal the masked value, which is between 0 and 0xFF00.
    uint16 u = static_cast<uint16>(code);
    // The mask drops the low byte, so one test covers 256 codes: 0x1234 becomes 0x1200 and matches
    // just a base of 0x1200. This works only for a base whose own low byte is zero.
    if ((u & 0xFF00) == static_cast<uint16>(NWE_NCP_BASE)) return "server NCP completion code";
    if ((u & 0xFF00) == static_cast<uint16>(NWE_VLM_POSITIVE_BASE)) return "requester code";
    // Reached by a code with no row and a high byte of neither family; the number itself is not in
    // the text, so a caller that needs it must print it too.
    return "unknown completion code";
}
