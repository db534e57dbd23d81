// The Interface Repository that the method-description tests read: the
// repository builder's shapes and the module Desc below, made once per
// process in a scratch file that VEQIR names (the repository reads its
// file list once per process). The builder holds a copy of the process's
// master repository, the one the class manager hands out, until cleanUp.
//
// module Desc {
//   interface Idl   ("callstyle" "idl")    { long run(in long x); };
//   interface Odd   ("callstyle" "xyz")    { long run(in long x); };
//   interface Blank ("callstyle" "")       { long run(in long x); };
//   interface Owners {                     (no "memory_management")
//     long take(in long a, in string b, in long c)   "object_owns_parameters" "a, b",
//                                                    "caller_owns_parameters" "b", "object_owns_result"
//     long give()                                    "caller_owns_result"
//     oneway void tell(in long n)                    "ackoneway"
//     long none(in long a)
//     readonly attribute long mark;                  "ackoneway"
//   };
//   interface CorbaOwners ("memory_management" "corba") { the same take };
//   interface Port { long op(); };  interface Port2 { long op(); };
//   interface Acc { attribute long level ("attrmod" "a");
//                   long _get_level() ("accmod" "b"); };
//   interface Mutable { long op(); };      its result is changed by tests
// };
// interface VEQDesc { long vequtGetArgIndex(in string name, out unsigned short index);
//                     readonly attribute long vequtReturnResultOwner; };
#ifndef VEQU_TESTS_DESCREPO_H
#define VEQU_TESTS_DESCREPO_H

#include "irbuild.h"

namespace desctest {

struct TestRepository {
    irbuild::Builder *builder;
    OperationDef *mutableOp;
};

// Made at the first call; NULL builder when the repository could not be
// filled (reported as a test failure).
TestRepository &repository();

// Saves the repository's file; false when the save failed.
bool save();

// Releases the builder's repository copy (the master goes with the last
// copy) and, with removeFiles, the scratch directory. A process that ends
// without returning from main (a test's child) calls it first.
void cleanUp(bool removeFiles = true);

} // namespace desctest

#endif
