// What the tests set in the FixedId class.
#ifndef FIXEDIDAPI_H
#define FIXEDIDAPI_H

extern unsigned long fixedIdValue;  // the id every FixedId answers
extern bool fixedIdRaises;          // is_identical raises while true
extern int fixedIdIdentityCalls;    // calls of is_identical so far

#endif
