// The double-byte helpers under the compiler library's own names; one source
// set (util's) behind both names.
#include "internal.h"
#include "vequdbcs.h"

// Each wrapper forwards its arguments unchanged to the vequ routine of the same name and returns
// that routine's result, so empty, null or malformed input behaves exactly as it does there.
int veqtisDbcs(unsigned int value) { return vequisDbcs(value); }
// The cursor is passed by address so the forwarded routine can move it past the character it
// reads.
unsigned int veqtdbcsScan(char **cursor) { return vequdbcsScan(cursor); }
unsigned int veqtdbcsLastChar(const char *string) { return vequdbcsLastChar(string); }
char *veqtdbcsPreincr(char **cursor) { return vequdbcsPreincr(cursor); }
char *veqtdbcsPostincr(char **cursor) { return vequdbcsPostincr(cursor); }
char *veqtdbcsStrchr(const char *string, unsigned int value) { return vequdbcsStrchr(string, value); }
char *veqtdbcsStrrchr(const char *string, unsigned int value) { return vequdbcsStrrchr(string, value); }
char *veqtdbcsStrstr(const char *haystack, const char *needle) { return vequdbcsStrstr(haystack, needle); }
char *veqtuppercase(const char *string, char *out) { return vequuppercase(string, out); }
