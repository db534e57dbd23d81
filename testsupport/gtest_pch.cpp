// Holds the precompiled test framework header that every test program
// reuses; its main comes from the framework.
