/*
 * Configuration files in the INI syntax: the hashed tables they are kept in,
 * the INI objects (a table of sections, each with a table of keys), their
 * reading from a list of files, and the word and file functions the file
 * lists are split and searched with. All memory comes from the kernel's
 * allocator (VEQMalloc, VEQCalloc, VEQFree).
 *
 * Nothing here takes a lock: one parse at a time per process, and no lookups
 * on an object while it is being filled.
 */
#ifndef VEQUTINI_H
#define VEQUTINI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A chain node; every chain ends with a node whose entry and next are NULL. */
typedef struct VequtStabNode {
    void *entry;
    struct VequtStabNode *next;
} VequtStabNode;

/*
 * A hashed table of caller-defined entries whose first field is a pointer to
 * the entry's name. The caller owns the record; the table owns its bucket
 * array, chain nodes and entry copies (names inside entries are not
 * copied). Names hash case-blind, so both comparison modes find a name in
 * the same bucket; ignoreCase, which initialisation leaves alone, makes
 * every comparison case-insensitive (a zero-filled record compares exactly).
 */
typedef struct VequtStab {
    uint32_t bucketCount;
    int32_t entrySize;          /* bytes copied from the template on every add */
    int32_t entryCount;
    VequtStabNode *buckets;     /* bucketCount chain heads, one block */
    VequtStabNode *bucketsEnd;
    unsigned char ignoreCase;
    /* The iteration cursor: one iteration at a time per table. */
    VequtStabNode *cursorBucket;
    VequtStabNode *cursorNode;
    const char *cursorName;
} VequtStab;

struct IniSection;

/* A key of a section; the parser makes name and value heap copies. */
typedef struct IniSymbol {
    char *name;
    char *value;
    struct IniSection *section;
} IniSymbol;

/* A section: its header as written ("[veqd]") and its keys (23 buckets). */
typedef struct IniSection {
    char *name;
    VequtStab keys;
} IniSection;

/*
 * INI flags: how repeated sections and keys are entered while an object is
 * filled. With neither bit every header and key line makes a new entry (the
 * first one wins for lookups). Bit 0 is tested first.
 */
#define VEQUT_INI_REPLACE 1u   /* a repeated section continues; a repeated key takes the new value */
#define VEQUT_INI_KEEPFIRST 2u /* a repeated section continues; a repeated key is ignored */

/*
 * Makes ini an empty table of sections with bucketCount buckets (23 when
 * not above 0). Answers ini; NULL for a NULL ini. With one bucket every
 * name hashes to it.
 */
VequtStab *vequtcreateIni(VequtStab *ini, int32_t bucketCount);

/*
 * Reads the files of fileList (words split at white space and ";") into
 * ini, as one input; each word is searched with vequtsearchFile along the
 * directories of the variable named by searchVariable (may be NULL).
 * Answers 0 when every file that could be opened was read to its end
 * without a syntax error, 1 when none could be opened or a syntax error (or
 * exhausted memory) ended the parse; what was read before stays in ini. A
 * NULL ini reads nothing and answers 0. Messages go to standard error.
 */
int vequtparseIni(VequtStab *ini, const char *fileList, const char *searchVariable);

/* The value of key in the section whose header (with brackets) is section, or NULL. Owned by ini. */
char *vequtgetValueFromSection(VequtStab *ini, const char *section, const char *key);

/* The value of key in the first section, in iteration order, that has it, or NULL. */
char *vequtgetValue(VequtStab *ini, const char *key);

/*
 * Enters key with value into the existing section named by its header,
 * under the INI flags, storing the pointers themselves; value must come
 * from VEQMalloc, since a replacement frees the old value. Texts that are
 * not stored stay the caller's: both when the section does not exist or a
 * repeated key is ignored, the key when its value replaces an old one.
 */
void vequtaddSymbolToSection(VequtStab *ini, const char *section, char *key, char *value);

/* The process-wide INI flags word (0 at start). */
uint32_t vequtGetINIFlags(void);
void vequtSetINIFlags(uint32_t flags);

/*
 * Iteration: buckets in array order, each chain from its head. Each call
 * stores the node holding the entry through node when node is not NULL and
 * answers the entry, or NULL at the end.
 */
void *vequtstabFirst(VequtStab *table, VequtStabNode **node);
void *vequtstabNext(VequtStab *table, VequtStabNode **node);

/* The earliest added entry named name, which the cursor then follows; NULL when none. */
void *vequtstabFirstName(VequtStab *table, const char *name, VequtStabNode **node);

/* The next entry of the followed name, or NULL. */
void *vequtstabNextName(VequtStab *table, VequtStabNode **node);

/*
 * The first character of text that is neither white space nor ";" (double-
 * byte characters are never white space); NULL for a NULL text or when
 * nothing else follows.
 */
char *vequtskipws(const char *text);

/*
 * Copies the word that starts text (up to white space, ";" or the end) into
 * word, which must hold it, and answers the start of the next word or NULL.
 * A NULL or empty text gives an empty word and NULL.
 */
char *vequtnextword(const char *text, char *word);

/* 1 when path names a readable file (not a directory), else 0. */
int vequtfexists(const char *path);

/*
 * Looks for name as given, then (unless it starts with "/") as dir/name for
 * each word of the variable's value. Candidates longer than 254 bytes are
 * not tried. Answers path (at least 255 bytes) holding the path found, or
 * NULL with path holding the last candidate tried.
 */
char *vequtsearchFile(const char *name, char *path, const char *variable);

#ifdef __cplusplus
}
#endif

#endif /* VEQUTINI_H */
