// Whole-built name indexes for IR files, as the tests and the benchmark
// make them, without the test framework.
#ifndef VEQIR_TESTS_IRFRESHINDEX_H
#define VEQIR_TESTS_IRFRESHINDEX_H

#include "irinspect.h"

#include <cstdint>
#include <string>
#include <vector>

// Builds an index of the pairs whole, in order, and writes it to path; the
// result of irIndexWriteFile (0 when a step before failed). The build is
// freed afterwards.
int buildIndex(const std::string &path, const std::vector<IRIndexPair> &pairs, uint32_t signature = 1);

// Gives the IR file a name index built whole from every name of its tree,
// and stamps the header with its signature, number and time stamp (plus
// skew seconds); the index file's path, empty when a step failed.
std::string writeFreshIndex(const std::string &path, int64_t skew = 0);

#endif // VEQIR_TESTS_IRFRESHINDEX_H
