/*
 * The IDL front end: compiles one preprocessed IDL source into entries and
 * hands them to the requested emitter plug-ins. The driver calls it in
 * process; the program veqipc is the same routine with its own arguments.
 */
#ifndef VEQFRONT_H
#define VEQFRONT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * argv[0] is the program name; then options and at most one input file
 * name. Answers 0 when the compile succeeded, otherwise minus the number of
 * syntax errors, errors, fatal errors and internal errors (-1 after a fatal
 * error). In process it returns through the exit record veqtipcbuf, whose
 * done flag the caller clears before each further run.
 */
int frontEndMain(int argc, char **argv);

/*
 * Compiles size bytes of preprocessed IDL held in memory as the source
 * named name (which need not exist), with the options of argv (argv[0] the
 * program name, no file name). In process; the answer is frontEndMain's.
 */
int veqfrontCompileMemory(const char *data, size_t size, const char *name, int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif /* VEQFRONT_H */
