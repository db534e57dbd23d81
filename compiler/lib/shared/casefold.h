// Lower-casing a byte exactly as std::tolower does in the current locale,
// without a library call per byte: the symbol table and the front end's
// scope index fold every character of every name they hash or compare.
// Shared by the compiler's libraries only; not a public header.
#ifndef VEQC_CASEFOLD_H
#define VEQC_CASEFOLD_H

#include <cctype>
#include <cstdint>

namespace veqcimpl {

class CaseFold {
public:
#ifdef __GLIBC__
    // glibc's own table for the calling thread's locale, taken once per use.
    CaseFold() : table_(*__ctype_tolower_loc()) {}
    unsigned char operator()(unsigned char c) const { return static_cast<unsigned char>(table_[c]); }

private:
    const int32_t *table_;
#else
    unsigned char operator()(unsigned char c) const { return static_cast<unsigned char>(std::tolower(c)); }
#endif
};

} // namespace veqcimpl

#endif
