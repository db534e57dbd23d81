/*
 * Double-byte text helpers: string functions that step over the characters
 * of East Asian code pages, where a lead byte and one trail byte form one
 * character of value lead x 256 + trail. Carried by several deliverables.
 */
#ifndef VEQUDBCS_H
#define VEQUDBCS_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The code page that decides the lead-byte ranges is read once per process,
 * on first use, from the environment variable VEQCODEPAGE (a number such as
 * 932); unset or unknown numbers mean a single-byte code page.
 */
#define VEQU_CODEPAGE_VARIABLE "VEQCODEPAGE"

/* True for values of 256 or more and for lead bytes of the code page; false for 0. */
int vequisDbcs(unsigned int value);

/* Value of the character at *cursor; advances *cursor by its width (1 or 2). */
unsigned int vequdbcsScan(char **cursor);

/* Value of the last character of string; 0 for an empty string. */
unsigned int vequdbcsLastChar(const char *string);

/* Advances *cursor over one character, stores and returns the new position. */
char *vequdbcsPreincr(char **cursor);

/* Advances *cursor over one character and returns the old position. */
char *vequdbcsPostincr(char **cursor);

/* First character of string whose value is value (0 finds the terminator); NULL when none. */
char *vequdbcsStrchr(const char *string, unsigned int value);

/* Last such character; NULL when none. */
char *vequdbcsStrrchr(const char *string, unsigned int value);

/* First character position where needle matches haystack; haystack for an empty needle. */
char *vequdbcsStrstr(const char *haystack, const char *needle);

/* Copies string into out with every byte upper-cased (lower-cased) by the locale; answers out. */
char *vequuppercase(const char *string, char *out);
char *vequlowercase(const char *string, char *out);

/*
 * Copies string into out character by character, single-byte characters
 * case-mapped, double-byte characters unchanged; out holds strlen + 1 bytes.
 */
char *vequdbcsuppercase(const char *string, char *out);
char *vequdbcslowercase(const char *string, char *out);

/* Compares a and b after double-byte-aware lower-casing: negative, 0 or positive. */
int vequstrcmp(const char *a, const char *b);

#ifdef __cplusplus
}
#endif

#endif /* VEQUDBCS_H */
