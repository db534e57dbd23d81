/*
 * What the TypeCode constants in generated bindings need: the records'
 * kinds and types, the linkage macro VEQEXTERN and the predefined TC_
 * constants. Bindings written with the global modifier "tcconsts" include
 * it before their constants.
 */
#ifndef VEQTCNST_H
#define VEQTCNST_H

#include "veqbase.h"
#include "veqtc.h"

/*
 * The predefined block of a binding defines these constants with external
 * linkage in every file that includes the binding; weak definitions let a
 * program link several such files.
 */
#if defined(__GNUC__)
#pragma weak TC__static_null
#pragma weak TC__static_void
#pragma weak TC__static_short
#pragma weak TC__static_long
#pragma weak TC__static_ushort
#pragma weak TC__static_ulong
#pragma weak TC__static_float
#pragma weak TC__static_double
#pragma weak TC__static_boolean
#pragma weak TC__static_char
#pragma weak TC__static_octet
#pragma weak TC__static_any
#pragma weak TC__static_TypeCode
#pragma weak TC__static_Principal
#pragma weak TC__static_Object
#pragma weak TC__static_string
#pragma weak TC__static_NamedValue
#pragma weak TC__static_InterfaceDescription
#pragma weak TC__static_OperationDescription
#pragma weak TC__static_AttributeDescription
#pragma weak TC__static_ParameterDescription
#pragma weak TC__static_RepositoryDescription
#pragma weak TC__static_ModuleDescription
#pragma weak TC__static_ConstDescription
#pragma weak TC__static_ExceptionDescription
#pragma weak TC__static_TypeDescription
#pragma weak TC__static_FullInterfaceDescription
#endif

#endif /* VEQTCNST_H */
