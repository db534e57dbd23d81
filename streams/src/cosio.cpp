// CosStream::StreamIO, the typed stream interface: every operation is
// abstract here and reports so; a stream class overrides those it serves.
#define VEQ_SourceUnit "cosio"
#define CosStream_StreamIO_Class_Source
#include "cosstrm.xih"

#include "report.h"
#include "veqestrm.h"

// The trace line, then the report of an abstract call; readers answer zero.
#define ABSTRACT(method)                                                 \
    do {                                                                 \
        CosStream_StreamIOMethodDebug("CosStream_StreamIO", method);     \
        STREAM_RAISE(ev, VEQSTREAM_METHOD_IS_ABSTRACT);                  \
    } while (0)

// Every read here records VEQSTREAM_METHOD_IS_ABSTRACT in ev and returns a zero value, so a caller
// must test ev before it uses the result; a stream class such as veqStream::MemoryStreamIO
// overrides the reads and writes it serves.
VEQ_Scope short VEQLINK CosStream_StreamIOread_short(CosStream_StreamIO *, Environment *ev)
{
    // The trace line comes before the report, so a call is logged even though it fails.
    ABSTRACT("read_short");
    return 0;
}

// A write keeps nothing and only records the same exception.
VEQ_Scope void VEQLINK CosStream_StreamIOwrite_short(CosStream_StreamIO *, Environment *ev, short)
{
    ABSTRACT("write_short");
}

VEQ_Scope long VEQLINK CosStream_StreamIOread_long(CosStream_StreamIO *, Environment *ev)
{
    ABSTRACT("read_long");
    return 0;
}

VEQ_Scope void VEQLINK CosStream_StreamIOwrite_long(CosStream_StreamIO *, Environment *ev, long)
{
    ABSTRACT("write_long");
}

VEQ_Scope unsigned short VEQLINK CosStream_StreamIOread_unsigned_short(CosStream_StreamIO *, Environment *ev)
{
    ABSTRACT("read_unsigned_short");
    return 0;
}

VEQ_Scope void VEQLINK CosStream_StreamIOwrite_unsigned_short(CosStream_StreamIO *, Environment *ev, unsigned short)
{
    ABSTRACT("write_unsigned_short");
}

VEQ_Scope unsigned long VEQLINK CosStream_StreamIOread_unsigned_long(CosStream_StreamIO *, Environment *ev)
{
    ABSTRACT("read_unsigned_long");
    return 0;
}

VEQ_Scope void VEQLINK CosStream_StreamIOwrite_unsigned_long(CosStream_StreamIO *, Environment *ev, unsigned long)
{
    ABSTRACT("write_unsigned_long");
}

VEQ_Scope float VEQLINK CosStream_StreamIOread_float(CosStream_StreamIO *, Environment *ev)
{
    ABSTRACT("read_float");
    // 0.0f for float, like 0.0 for double, keeps the zero of the return type.
    return 0.0f;
}

VEQ_Scope void VEQLINK CosStream_StreamIOwrite_float(CosStream_StreamIO *, Environment *ev, float)
{
    ABSTRACT("write_float");
}

VEQ_Scope double VEQLINK CosStream_StreamIOread_double(CosStream_StreamIO *, Environment *ev)
{
    ABSTRACT("read_double");
    return 0.0;
}

VEQ_Scope void VEQLINK CosStream_StreamIOwrite_double(CosStream_StreamIO *, Environment *ev, double)
{
    ABSTRACT("write_double");
}

VEQ_Scope boolean VEQLINK CosStream_StreamIOread_boolean(CosStream_StreamIO *, Environment *ev)
{
    ABSTRACT("read_boolean");
    // FALSE, the same zero result that any abstract read gives.
    return FALSE;
}

VEQ_Scope void VEQLINK CosStream_StreamIOwrite_boolean(CosStream_StreamIO *, Environment *ev, boolean)
{
    ABSTRACT("write_boolean");
}

VEQ_Scope char VEQLINK CosStream_StreamIOread_char(CosStream_StreamIO *, Environment *ev)
{
    ABSTRACT("read_char");
    return 0;
}

VEQ_Scope void VEQLINK CosStream_StreamIOwrite_char(CosStream_StreamIO *, Environment *ev, char)
{
    ABSTRACT("write_char");
}

VEQ_Scope octet VEQLINK CosStream_StreamIOread_octet(CosStream_StreamIO *, Environment *ev)
{
    ABSTRACT("read_octet");
    return 0;
}

VEQ_Scope void VEQLINK CosStream_StreamIOwrite_octet(CosStream_StreamIO *, Environment *ev, octet)
{
    ABSTRACT("write_octet");
}

VEQ_Scope string VEQLINK CosStream_StreamIOread_string(CosStream_StreamIO *, Environment *ev)
{
    ABSTRACT("read_string");
    // A null string, the same form that MemoryStreamIO's read_string gives after a failure.
    return nullptr;
}

VEQ_Scope void VEQLINK CosStream_StreamIOwrite_string(CosStream_StreamIO *, Environment *ev, string)
{
    ABSTRACT("write_string");
}

// The factory finder and the streamable passed in are not looked at; null is returned.
VEQ_Scope CosStream_Streamable *VEQLINK CosStream_StreamIOread_object(CosStream_StreamIO *, Environment *ev,
                                                                       CosLifeCycle_FactoryFinder *,
                                                                       CosStream_Streamable *)
{
    ABSTRACT("read_object");
    return nullptr;
}

VEQ_Scope void VEQLINK CosStream_StreamIOwrite_object(CosStream_StreamIO *, Environment *ev, CosStream_Streamable *)
{
    // The object passed in is not touched; the header gives the standard exceptions the library
    // raises the completion status VEQSTREAM_COMPLETED_NO, since they are raised before anything
    // is done.
    ABSTRACT("write_object");
}
