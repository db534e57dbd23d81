/*
 * veqcd, the IDL compiler driver: the command line of the compiler, the
 * choice and search of the emitter plug-ins, the preprocessor run and the
 * in-process front end for each input file.
 */
#ifndef VEQCD_H
#define VEQCD_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * argv[0] is the program name, then options, then input file names.
 * Answers 0 when every file was compiled (and for the usage options), else
 * not 0: a file that failed, a missing plug-in or input, an option error.
 * One call at a time: the driver shares the compiler library's state.
 */
int veqtvqc(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif /* VEQCD_H */
