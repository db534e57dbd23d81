/* What an implementor's source of lifecycle.idl includes: the C or the C++
   implementation binding of the whole file. */
#ifndef LIFECYCLE_IMPL_H
#define LIFECYCLE_IMPL_H

#define VEQ_Module_lifecycle_Source
#ifdef __cplusplus
#define VARIABLE_MACROS
#include "lifecycle.xih"
#define RECEIVER(cls) cls *veqSelf
#else
#include "lifecycle.ih"
#define RECEIVER(cls) cls veqSelf
#endif

#include "lifecycle_say.h"

#endif
