/*
 * Settings of the run-time libraries: the central configuration file, read
 * once per process on the first lookup (the list in VEQENV, else
 * $VEQBASE/etc/veqenv.ini with VEQBASE defaulting to the install prefix).
 * A variable set to the empty text counts as unset.
 *
 * No locking: the first lookup must complete before other threads look
 * settings up, and vequtresetenv must not run beside lookups.
 */
#ifndef VEQUTENV_H
#define VEQUTENV_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The value of key in section ("veqd" and "[veqd]" name the same section),
 * with one leading and one trailing blank removed; the empty text for an
 * empty value. NULL when the configuration could not be read, the section
 * is NULL, empty or missing, or the key is missing. The text belongs to the
 * library and stays valid until vequtresetenv: copy it before changing it.
 */
char *vequtgetenv(const char *key, const char *section);

/* The environment variable name when set, else vequtgetenv(name, section). Never freed by the caller. */
char *vequtgetshellenv(const char *name, const char *section);

/*
 * Forgets the configuration (and frees its texts); the next lookup reads it
 * again. A path that is not NULL is put into the environment as VEQENV.
 */
void vequtresetenv(const char *path);

/*
 * Writes the directory of the distributed core's files, ending with "/",
 * into buffer (vequMaxPathLen bytes) and answers 0: VEQDDIR from the
 * environment when VEQDGETENV is set, else the key VEQDDIR of section
 * "[veqd]", else $VEQBASE/etc/ravo. A directory too long for the buffer
 * answers -1 with the empty text.
 */
int vequtgetpath(char *buffer);

#ifdef __cplusplus
}
#endif

#endif /* VEQUTENV_H */
