// emitmp: one method's marshal plan written into an implementation binding,
// either as C data laid out like a finalized plan block (optionally headed by
// a method-information row) or, for a plan of at most four bytes, as a value
// the binding passes inline.
#include "veqmplan.h"

#include "entrysource.h"

#include "veqc.h"
#include "vequputf.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kMsgTextTooLong = 901;
constexpr const char kPlanSuffix[] = "_mp";
constexpr const char kRowSuffix[] = "_minfoRow";
constexpr const char kCsrSuffix[] = ".csr";
constexpr uint32_t kInlineLength = 4;
constexpr uint32_t kLongResult = 128;

// Appends text to the name in a buffer of EMITMP_NAME_SIZE bytes, ending
// the compile when it does not fit.
void appendName(char *buffer, const char *text) {
    size_t used = std::strlen(buffer);
    size_t length = std::strlen(text);
    if (used + length + 1 > EMITMP_NAME_SIZE)
        veqtmrifatal(veqtfilePath, 0, kMsgTextTooLong, text, EMITMP_NAME_SIZE - 1);
    std::memcpy(buffer + used, text, length + 1);
}

void warnFailure(const char *signature, int32_t code) {
    std::fprintf(stderr, "Warning: Generation of marshaling information for signature %s failed with code %d\n",
                 signature, code);
    std::fputs("Invoking this method remotely via RAVO will result in a runtime error.\n", stderr);
}

// The storage arrays one compile released. They come from the compile's
// allocator, which frees every block when a compile ends, so none may wait
// on the process-wide chain for the next compile of the same process.
void releaseChain(StorFreeChain *chain) {
    for (void **array = chain->head; array != nullptr;) {
        void **next = static_cast<void **>(array[0]);
        csrServices.release(array);
        array = next;
    }
    chain->head = nullptr;
}

bool fitsInline(const CsrCompiled *plan) {
    return plan->itemCount == 0 && plan->resultSize < kLongResult && plan->planLength <= kInlineLength;
}

void writeInline(FILE *stream, CsrCompiled *plan, char *planName, uint32_t *inlineValue) {
    vequputs("/* Contract specification:\n", stream);
    csrPrintPlan(plan, stream);
    vequputs("*/\n", stream);
    *inlineValue = 0;
    std::memcpy(inlineValue, plan->plan, plan->planLength);
    planName[0] = '\0';
}

// The method-information row heads the plan's row chain. The row holds a
// pointer, so the information the macro gives goes into a record of its own.
void writeStructure(FILE *stream, CsrCompiled *plan, const char *planName, const char *infoName,
                    const char *signature) {
    char *rowName = nullptr;
    if (infoName != nullptr) {
        size_t size = std::strlen(planName) + sizeof kRowSuffix;
        rowName = static_cast<char *>(csrServices.allocate(size));
        vequsnputf(rowName, size, "%s%s", planName, kRowSuffix);
        vequputf(stream, "static veqMethodInfo %s_minfo = %s;\n", planName, infoName);
        vequputf(stream, "static veqMpRowMethodInfo %s = {{0, VEQ_MP_ROWTYPE_METHODINFO}, &%s_minfo};\n",
                 rowName, planName);
    }
    vequputf(stream, "#ifndef DEFINED%s\n#define DEFINED%s\n", planName, planName);
    vequputf(stream, "/*[ %s %s ]*/\n", signature, planName);
    csrWritePlanSource(plan, planName, stream, rowName);
    vequputs("#endif\n", stream);
    if (rowName != nullptr)
        csrServices.release(rowName);
}

} // namespace

extern "C" int32_t emitmp(FILE *stream, Entry *method, const char *infoName, char *planName,
                          uint32_t *inlineValue) {
    char ownName[EMITMP_NAME_SIZE];
    bool callerBuffer = planName != nullptr;
    if (!callerBuffer)
        planName = ownName;
    char *joined = veqmp::joinNames(method->scopedName, method->name, "_", false);
    planName[0] = '\0';
    appendName(planName, joined);
    csrServices.release(joined);
    appendName(planName, kPlanSuffix);

    if (method->u.method.isVaList)
        return EMITMP_NO_PLAN;

    char *signature = veqmp::joinNames(method->scopedName, method->name, "::", true);
    CsrMethodSource *source = veqmp::newEntrySource(method);
    Environment ev = {};
    StorFreeChain chain = {nullptr};
    CsrCompiled *plan = nullptr;
    int32_t code = source != nullptr ? csrCompileMethod(source, &ev, &chain, &plan) : CSR_NO_MEMORY;
    releaseChain(&chain);
    veqmp::freeEntrySource(source);
    if (code != 0) {
        if (code != EMITMP_NO_PLAN)
            warnFailure(signature, code);
        csrServices.release(signature);
        return code;
    }

    if (inlineValue != nullptr && infoName == nullptr && fitsInline(plan)) {
        writeInline(stream, plan, planName, inlineValue);
    } else {
        writeStructure(stream, plan, planName, infoName, signature);
        if (callerBuffer)
            appendName(planName, kCsrSuffix);
    }
    csrFreeCompiled(plan);
    csrServices.release(signature);
    return 0;
}
