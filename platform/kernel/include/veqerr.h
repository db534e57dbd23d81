/*
 * The kernel's own error codes: what its routines return when they fail and
 * what it hands to VEQError. Codes of the run-time libraries (the memory
 * watcher's 9, the metaclasses' 600xx) live with those libraries; the
 * kernel keeps to the range from 70000 up so that none collides with them.
 * Valid C99 and C++; carries no functions.
 */
#ifndef VEQERR_H
#define VEQERR_H

/* The kernel could not get the memory a request needs. */
#define VEQERROR_NoMemory 70001
/* A routine was given a handle or argument it cannot use (a NULL handle). */
#define VEQERROR_BadArgument 70002

/* A mutex semaphore released by a thread that does not hold it. */
#define VEQERROR_MutexNotOwner 70011
/* A mutex semaphore destroyed while a thread holds it. */
#define VEQERROR_MutexBusy 70012
/* The operating system refused to make or take a mutex semaphore. */
#define VEQERROR_MutexFailed 70013
/* The critical section left by a thread that is not inside it. */
#define VEQERROR_NotInCriticalSection 70014

/* A class was asked for in a version it does not satisfy. */
#define VEQERROR_ClassVersion 70031
/* The parents of a class have metaclasses that are not in one line of
   descent, and the class names none of its own. */
#define VEQERROR_MetaclassConflict 70032
/* A class-initialisation block that cannot be built (a parent or its
   metaclass missing). */
#define VEQERROR_BadClassBlock 70033
/* Something that is not a class object was used as one. */
#define VEQERROR_NotAClass 70034
/* A method id that the class does not have. */
#define VEQERROR_NoSuchMethod 70035
/* A method of the root classes that this kernel does not carry out. */
#define VEQERROR_Unsupported 70036
/* A call dispatched to a method whose procedure is its redispatch stub,
   while no sister of the class holds the procedure the stub stands for:
   applying it would send the call to veqDispatch again. */
#define VEQERROR_Redispatched 70037

/* A class library unregistered under a name that was never registered. */
#define VEQERROR_LibraryNotRegistered 70021

#endif /* VEQERR_H */
