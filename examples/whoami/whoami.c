/* whoami: prints the name of the user logged in at this workstation, as the directory client gives it:
 * abbreviated against the workstation's name context, in the local code page. "[Public]" means that
 * nobody is logged in.
 *
 * Every call returns a completion code, 0 for success; NWDescribeCompletionCode says what another one
 * means. Whatever is set up is released again, on the way out of every path. */
#include <stdio.h>

#include <dsclient.h>

static int fail(const char* call, int16 code) {
    fprintf(stderr, "whoami: %s returned %04X: %s\n", call, (unsigned)(uint16)code, NWDescribeCompletionCode(code));
    return 1;
}

int main(void) {
    LCONV conventions;
    char name[NWDS_MAX_DN_CHARS + 1];
    NWDSContextHandle context;
    int16 code;
    int status = 0;

    code = NWCallsInit(NULL, NULL);
    if (code != NW_SUCCESS) return fail("NWCallsInit", code);

    /* Names are converted between the code page in force and Unicode by the rule tables of that
     * country and code page. */
    NWLSETLOCALE(LC_ALL_CATEGORIES, "");
    NWLLOCALECONV(&conventions);
    code = NWInitUnicodeTables(conventions.country_id, conventions.code_page);
    if (code != NW_SUCCESS) {
        NWFREEUNICODETABLES();
        return fail("NWInitUnicodeTables", code);
    }

    context = NWDSCreateContext();
    if (context == NWDS_CONTEXT_FAILED) {
        NWFREEUNICODETABLES();
        return fail("NWDSCreateContext", DSE_CONTEXT_CREATION);
    }

    code = NWDSWhoAmI(context, name);
    if (code == NW_SUCCESS) {
        if (puts(name) == EOF) status = 1;
    } else {
        status = fail("NWDSWhoAmI", code);
    }

    NWDSFREECONTEXT(context);
    NWFREEUNICODETABLES();
    return status;
}
