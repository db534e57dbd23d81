// The receiver of the transport tests: it hands every message to its sink.
#define TestTipReceiver_Class_Source
#include "tiprcvr.xih"

#include "tipsupport.h"

VEQ_Scope boolean VEQLINK receive_message(TestTipReceiver *veqSelf, Environment *, VEQDTrans_Transport *trans,
                                          octet kind) {
    auto *sink = static_cast<tiptest::Sink *>(TestTipReceiverGetData(veqSelf)->sink);
    return sink != nullptr ? sink->received(trans, kind) : TRUE;
}

VEQ_Scope void VEQLINK SetSink(TestTipReceiver *veqSelf, Environment *, void *sink) {
    TestTipReceiverGetData(veqSelf)->sink = sink;
}
