// veqdcomm as a class library: loading it registers it with the kernel,
// whose call of the initialisation routine creates its classes in this
// order (a class's parents first, wherever they live).
#include "veqdmrsh.xh"
#include "veqdtrans.xh"
#include "veqdtip.xh"
#include "veqdtipc.xh"
#include "veqdcore.xh"
#include "veqdevt.xh"
#include "veqdcall.xh"
#include "veqproxy.xh"
#include "veqdaiop.xh"
#include "veqdiiop.xh"

namespace {

using ClassCreation = void (*)();

// Creation order is array order: createClasses calls the entries front to back, so moving an entry
// changes when its class is created relative to the others. Each entry passes the major and minor
// versions declared in its own header.
const ClassCreation kClasses[] = {
    [] {
        VEQDTrans_MessageRcvrNewClass(VEQDTrans_MessageRcvr_MajorVersion, VEQDTrans_MessageRcvr_MinorVersion);
    },
    [] {
        VEQDTrans_TransportFactoryNewClass(VEQDTrans_TransportFactory_MajorVersion,
                                           VEQDTrans_TransportFactory_MinorVersion);
    },
    [] {
        VEQDTrans_TransportHandlerNewClass(VEQDTrans_TransportHandler_MajorVersion,
                                           VEQDTrans_TransportHandler_MinorVersion);
    },
    [] {
        VEQDTrans_OptimizedStreamIONewClass(VEQDTrans_OptimizedStreamIO_MajorVersion,
                                            VEQDTrans_OptimizedStreamIO_MinorVersion);
    },
    [] { VEQDTrans_TransportNewClass(VEQDTrans_Transport_MajorVersion, VEQDTrans_Transport_MinorVersion); },
    [] {
        VEQDTrans_EncapsulationNewClass(VEQDTrans_Encapsulation_MajorVersion,
                                        VEQDTrans_Encapsulation_MinorVersion);
    },
    [] {
        // The name lacks the VEQDTrans_ prefix of its neighbours; it is used here exactly as its
        // header declares it.
        PseudooptimizedStreamIONewClass(PseudooptimizedStreamIO_MajorVersion,
                                        PseudooptimizedStreamIO_MinorVersion);
    },
    [] { VEQDDataMarshalerNewClass(VEQDDataMarshaler_MajorVersion, VEQDDataMarshaler_MinorVersion); },
    [] { VEQDForeignMarshalerNewClass(VEQDForeignMarshaler_MajorVersion, VEQDForeignMarshaler_MinorVersion); },
#define VEQDCOMM_CLASS(Cls) [] { Cls##NewClass(Cls##_MajorVersion, Cls##_MinorVersion); }
    VEQDCOMM_CLASS(VEQDCallStrm_RequestRcvr),
    VEQDCOMM_CLASS(VEQDCallStrm_CallStream),
    VEQDCOMM_CLASS(VEQDCallStrm_CallStreamFactory),
    VEQDCOMM_CLASS(VEQDCallStrm_CallStreamMgr),
    VEQDCOMM_CLASS(VEQDMarshal_RemoteCall),
    VEQDCOMM_CLASS(VEQDMarshalRI_RemoteCallRI),
    VEQDCOMM_CLASS(VEQDMarshalRI_VEQDDefaultForeignOctetMarshaler),
    VEQDCOMM_CLASS(VEQDMarshalRI_VEQDForeignIdMarshaler),
    VEQDCOMM_CLASS(VEQDCallStrmRI_CallStreamRI),
    VEQDCOMM_CLASS(VEQDCallStrmRI_CallStreamFactoryRI),
    VEQDCOMM_CLASS(VEQDAsynchRequest_Marshaler),
    VEQDCOMM_CLASS(VEQDAsynchRequest_Demarshaler),
    VEQDCOMM_CLASS(VEQDLocate_RemoteCall),
    VEQDCOMM_CLASS(VEQDLocate_LocationServiceManager),
    VEQDCOMM_CLASS(VEQDCallStrmIIOP_CallStreamIIOP),
    VEQDCOMM_CLASS(VEQDCallStrmIIOP_CallStreamFactoryIIOP),
#undef VEQDCOMM_CLASS
    [] {
        // The tip transport group begins here, with every factory created before any transport and
        // every transport before the handlers.
        VEQDtip_IPTransportFactoryNewClass(VEQDtip_IPTransportFactory_MajorVersion,
                                           VEQDtip_IPTransportFactory_MinorVersion);
    },
    [] {
        VEQDtip_TCPIPTransportFactoryNewClass(VEQDtip_TCPIPTransportFactory_MajorVersion,
                                              VEQDtip_TCPIPTransportFactory_MinorVersion);
    },
    [] {
        VEQDtip_IPXIPTransportFactoryNewClass(VEQDtip_IPXIPTransportFactory_MajorVersion,
                                              VEQDtip_IPXIPTransportFactory_MinorVersion);
    },
    [] {
        VEQDtip_NBIPTransportFactoryNewClass(VEQDtip_NBIPTransportFactory_MajorVersion,
                                             VEQDtip_NBIPTransportFactory_MinorVersion);
    },
    [] { VEQDtip_IPTransportNewClass(VEQDtip_IPTransport_MajorVersion, VEQDtip_IPTransport_MinorVersion); },
    [] {
        VEQDtip_TCPIPTransportNewClass(VEQDtip_TCPIPTransport_MajorVersion, VEQDtip_TCPIPTransport_MinorVersion);
    },
    [] {
        VEQDtip_IPXIPTransportNewClass(VEQDtip_IPXIPTransport_MajorVersion, VEQDtip_IPXIPTransport_MinorVersion);
    },
    [] { VEQDtip_NBIPTransportNewClass(VEQDtip_NBIPTransport_MajorVersion, VEQDtip_NBIPTransport_MinorVersion); },
    [] {
        // The handler classes come last in the tip group, after all of its transports.
        VEQDtip_IPTransportHandlerNewClass(VEQDtip_IPTransportHandler_MajorVersion,
                                           VEQDtip_IPTransportHandler_MinorVersion);
    },
    [] {
        VEQDtip_IPListenTransportHandlerNewClass(VEQDtip_IPListenTransportHandler_MajorVersion,
                                                 VEQDtip_IPListenTransportHandler_MinorVersion);
    },
    [] {
        // The tipc group is created last, in the same order: factory, then transport, then
        // handler.
        VEQDtipc_IPCTransportFactoryNewClass(VEQDtipc_IPCTransportFactory_MajorVersion,
                                             VEQDtipc_IPCTransportFactory_MinorVersion);
    },
    [] { VEQDtipc_IPCTransportNewClass(VEQDtipc_IPCTransport_MajorVersion, VEQDtipc_IPCTransport_MinorVersion); },
    [] {
        VEQDtipc_IPCTransportHandlerNewClass(VEQDtipc_IPCTransportHandler_MajorVersion,
                                             VEQDtipc_IPCTransportHandler_MinorVersion);
    },
};

// Not called from this file: announce hands its address to the kernel, which calls it when it
// initialises the library. It walks the whole of kClasses once.
void VEQLINK createClasses() {
    // A range-for over a fixed array visits each entry exactly once in declared order.
    for (ClassCreation create : kClasses)
        create();
}

// The constructor attribute runs this when the shared object is loaded. It only registers
// createClasses, so no class exists until the kernel calls that routine.
__attribute__((constructor)) void announce() {
    veqRegisterClassLibrary(VEQ_CLASS_LIBRARY_FILE, createClasses);
}

// The destructor attribute runs this at unload. It withdraws the library under the same
// VEQ_CLASS_LIBRARY_FILE name that announce registered, so both must keep using the same macro.
__attribute__((destructor)) void withdraw() {
    veqUnregisterClassLibrary(VEQ_CLASS_LIBRARY_FILE);
}

} // namespace
