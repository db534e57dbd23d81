/* What a source of inits.idl's classes that the emitter's fixture leaves to
   the user includes, after naming its class: the C or the C++ bindings. */
#ifndef INITS_USER_H
#define INITS_USER_H

#ifdef __cplusplus
#include "inits.xh"
#include "inits.xih"
#define RECEIVER(cls) cls *veqSelf
#else
#include "inits.h"
#include "inits.ih"
#define RECEIVER(cls) cls veqSelf
#endif

#include <stdio.h>

#endif
