/* What an implementor's source of parents.idl includes, after naming its
   class (<class>_Class_Source): the C or the C++ implementation binding. */
#ifndef PARENTS_IMPL_H
#define PARENTS_IMPL_H

#ifdef __cplusplus
#include "parents.xih"
#define RECEIVER(cls) cls *veqSelf
#else
#include "parents.ih"
#define RECEIVER(cls) cls veqSelf
#endif

#include <stdio.h>

#endif
