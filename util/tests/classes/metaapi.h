/* What the metaclass fixtures (coop.c, ba.c) note for the tests. */
#ifndef VEQU_TESTS_METAAPI_H
#define VEQU_TESTS_METAAPI_H

#ifdef __cplusplus
extern "C" {
#endif

/* coop.c: the class of an object, which the procedures put in front of
   veqDispatch and of Claimed's methods ask; the procedures M_Claim put in
   front, as they ran. */
void *fixtureClassOf(void *object);
extern char coopNotes[256];
/* coop.c: the calls Relay's veqDispatch passed on. */
extern long coopRelayed;

/* ba.c: every before, after and method call as it ran ("Note1 before add;",
   "add;", ...); what Note1's and Note2's before methods answer; the arguments
   of mix as each before and after method and the method itself read
   them, in the order they read; the calls of Claimer's veqDispatch. */
extern char baNotes[1024];
extern unsigned char baAnswers[2];
extern char baMixSeen[8][256];
extern int baMixReads;
extern long baClaimerCalls;
void baReset(void);
/* What poke added up in a Work object. */
long baPoked(void *work);

#ifdef __cplusplus
}
#endif

#endif
