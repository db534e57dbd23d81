/* How the classes of lifecycle.idl say what they do: a line per part
   initialised or destroyed, unless the program asks for quiet. */
#ifndef LIFECYCLE_SAY_H
#define LIFECYCLE_SAY_H

#ifdef __cplusplus
extern "C" {
#endif

extern int lifecycleQuiet;
void lifecycleSay(const char *what, const char *cls, long value);

#ifdef __cplusplus
}
#endif

#endif
