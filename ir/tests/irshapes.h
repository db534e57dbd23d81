// Damaged repository files for robustness tests, written record by record
// (the create procedures never make them). Each answers the IIDs of the
// definitions it stored by scoped identifier.
#ifndef VEQIR_TESTS_IRSHAPES_H
#define VEQIR_TESTS_IRSHAPES_H

#include "irdeftest.h"

namespace irshapes {

// ::A : ::B, ::B : ::C, ::C : ::A, each with an operation "m", and
// reference lists in which each names the interface that derives from it.
Tree cyclicBases(const std::string &path);

// Module ::M holding typedef ::M::T, whose directory lists ::M itself
// after ::M::T.
Tree selfListingDirectory(const std::string &path);

// Module ::M holding interface ::M::I with operation op(p), and module
// ::Cut whose variable record (a long modifier) is the file's last record
// and ends after keep of its bytes.
Tree cutShort(const std::string &path, uint32_t keep);

// Module ::M holding interface ::M::I, with a fresh name index; then module
// ::Late joins the root directory and the index does not learn its name.
// The index's path goes to *index.
Tree indexOneChangeBehind(const std::string &path, std::string *index);

} // namespace irshapes

#endif // VEQIR_TESTS_IRSHAPES_H
