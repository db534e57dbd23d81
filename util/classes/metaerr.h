// The errors of the utility library's metaclasses: each is written to the
// error log and then handed to VEQError; the operation that met it goes on.
#ifndef VEQU_METAERR_H
#define VEQU_METAERR_H

namespace vequm {

// Reports a metaclass error by its code (one of the metaclasses' error
// constants) about the class named className, met at line of the source
// unit that the code belongs to.
void reportMetaError(long code, const char *className, int line);

} // namespace vequm

#endif // VEQU_METAERR_H
