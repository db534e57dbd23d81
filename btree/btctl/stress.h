// btctl's commands with several processes on one file.
#ifndef BTCTL_STRESS_H
#define BTCTL_STRESS_H

// Processes that fill one file at once, each with keys of its own, syncing
// at random; then the file is counted and checked.
int btctlStress(int argc, char **argv, int mode);

// Writers killed at random moments, round after round; after each round the
// file must open, check clean and hold what a sync left.
int btctlCrash(int argc, char **argv, int mode);

#endif
