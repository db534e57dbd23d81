// OperationDef, the record of one operation: its result type, mode,
// context names and raised exception identifiers, each replaced only by a
// different value and kept in the record that holds it; its parameters are
// its contents. Its description is one block that holds the parameters'
// and the raised exceptions' descriptions with everything they point at.
#include <vector>

#define VEQ_SourceUnit "operatdf"
#define OperationDef_Class_Source
#include "operatdf.xih"

#include "irdescribe.h"
#include "irsave.h"

#include "ircommon.h"
#include "repostry.xh"
#include "veqtc.h"

namespace {

// Every method of this file calls this first, so that the debug hook sees the class name and
// method.
void trace(const char *method) { OperationDefMethodDebug("OperationDef", method); }

// The operation's Container side, where its parameters are kept.
Container *asContainer(OperationDef *operation) { return irAs<Container>(operation); }

// The descriptions of an operation's parts, each in the block its describe
// answered, released together.
struct PartDescriptions {
    // Shallow copies of the parameters' description records. Their texts and TypeCodes point into
    // the blocks below, so they hold only while this object lives.
    std::vector<ParameterDef_ParameterDescription> parameters;
    std::vector<ExceptionDef_ExceptionDescription> exceptions;
    // Every block a describe answered, freed by the destructor once the one description block has
    // copied what the records point at.
    std::vector<void *> blocks;
    ~PartDescriptions() {
        for (void *block : blocks)
            VEQFree(block);
    }
};

// Takes the value of a describe; the record when it is of the expected type.
template <typename Record> const Record *take(PartDescriptions &parts, Contained_Description d, TypeCode expected) {
    // The block is kept even when its type is not the expected one, so that it is freed all the
    // same.
    if (d.value._value)
        parts.blocks.push_back(d.value._value);
    return static_cast<const Record *>(irDescriptionOf(d, expected));
}

// False when a parameter could not be described: a description short of a
// parameter would have its callers marshal the wrong arguments.
bool describeParameters(Environment *ev, OperationDef *self, PartDescriptions &parts) {
    // Only the contents of the ParameterDef kind, in the container's order.
    _IDL_SEQUENCE_Contained members =
        asContainer(self)->contents(ev, const_cast<char *>("ParameterDef"), FALSE);
    bool complete = true;
    for (unsigned long i = 0; i < members._length; ++i) {
        Contained *parameter = members._buffer[i];
        // A failed description does not end the loop, so that every member's use is still released
        // below.
        if (auto *record = take<ParameterDef_ParameterDescription>(parts, parameter->describe(ev),
                                                                   TC_ParameterDescription))
            parts.parameters.push_back(*record);
        else
            complete = false;
        // Each contents member comes with a use, released once its description is taken. The
        // sequence's buffer is freed after the loop.
        parameter->decrementUseCount(ev);
    }
    VEQFree(members._buffer);
    return complete;
}

// Raised identifiers are looked up across the repository; a file opened on
// its own looks in itself. Identifiers not found are left out; false when
// one that was found could not be described.
bool describeExceptions(Environment *ev, OperationDef *self, const _IDL_SEQUENCE_string &raised,
                        PartDescriptions &parts) {
    SubRepository *file = irFileOf(ev, asContainer(self));
    Repository *main = file ? file->_get_mainrepository(ev) : nullptr;
    bool complete = true;
    // A null buffer gives no iterations, whatever the length says.
    for (unsigned long i = 0; raised._buffer && i < raised._length; ++i) {
        char *id = raised._buffer[i];
        // The main repository is consulted when the file has one, else the file alone. With no
        // file at all, nothing is found and every identifier is skipped.
        Contained *found = main ? main->lookup_id(ev, id) : file ? file->locallookup_id(ev, id) : nullptr;
        if (!found)
            continue;
        if (auto *record = take<ExceptionDef_ExceptionDescription>(parts, found->describe(ev),
                                                                   TC_ExceptionDescription))
            parts.exceptions.push_back(*record);
        else
            complete = false;
        // The lookup's use of the found definition is released once it is described.
        found->decrementUseCount(ev);
    }
    return complete;
}

} // namespace

VEQ_Scope void VEQLINK oper_veqDefaultInit(OperationDef *veqSelf, veqInitCtrl *ctrl)
{
    OperationDefData *veqThis;
    veqInitCtrl globalCtrl;
    octet *myMask;
    OperationDefMethodDebug("OperationDef", "veqDefaultInit");
    OperationDef_BeginInitializer_veqDefaultInit;
    OperationDef_Init_Contained_veqDefaultInit(veqSelf, ctrl);
    OperationDef_Init_Container_veqDefaultInit(veqSelf, ctrl);
    *veqThis = OperationDefData{};
}

VEQ_Scope void VEQLINK oper_veqDestruct(OperationDef *veqSelf, octet doFree, veqDestructCtrl *ctrl)
{
    OperationDefData *veqThis;
    veqDestructCtrl globalCtrl;
    octet *myMask;
    trace("oper_veqDestruct");
    OperationDef_BeginDestructor;
    // The result type and the buffers of both sequences are freed, then the sequences are set
    // empty, before the parents are destroyed.
    irFreeType(&veqThis->result);
    VEQFree(veqThis->contexts._buffer);
    VEQFree(veqThis->raiseSeq._buffer);
    veqThis->contexts = veqThis->raiseSeq = {0, 0, nullptr};
    OperationDef_EndDestructor;
}

// --- Fields ----------------------------------------------------------------------

VEQ_Scope TypeCode VEQLINK oper__get_result(OperationDef *veqSelf, Environment *)
{
    // The held TypeCode itself is returned, not a copy, so the caller must not free it. The
    // getters for contexts and raiseSeq likewise hand out the held buffers.
    return OperationDefGetData(veqSelf)->result;
}

VEQ_Scope void VEQLINK oper__set_result(OperationDef *veqSelf, Environment *ev, TypeCode result)
{
    trace("oper__set_result");
    IRCritical critical;
    // The result lives in the variable record, so only an actual change marks that record for the
    // next save. An equal value marks nothing.
    if (irReplaceType(&OperationDefGetData(veqSelf)->result, result))
        veqSelf->variableDirty(ev);
}

VEQ_Scope OperationDef_OperationMode VEQLINK oper__get_mode(OperationDef *veqSelf, Environment *)
{
    return OperationDefGetData(veqSelf)->mode;
}

VEQ_Scope void VEQLINK oper__set_mode(OperationDef *veqSelf, Environment *ev, OperationDef_OperationMode mode)
{
    trace("oper__set_mode");
    IRCritical critical;
    OperationDef_OperationMode &held = OperationDefGetData(veqSelf)->mode;
    // An equal mode marks nothing. A new mode marks the fixed record, where the mode is stored.
    if (held == mode)
        return;
    held = mode;
    veqSelf->fixedDirty(ev);
}

VEQ_Scope _IDL_SEQUENCE_string VEQLINK oper__get_contexts(OperationDef *veqSelf, Environment *)
{
    return OperationDefGetData(veqSelf)->contexts;
}

VEQ_Scope void VEQLINK oper__set_contexts(OperationDef *veqSelf, Environment *ev, _IDL_SEQUENCE_string *contexts)
{
    trace("oper__set_contexts");
    IRCritical critical;
    if (irReplaceStrings(&OperationDefGetData(veqSelf)->contexts, contexts))
        veqSelf->variableDirty(ev);
}

VEQ_Scope _IDL_SEQUENCE_string VEQLINK oper__get_raiseSeq(OperationDef *veqSelf, Environment *)
{
    return OperationDefGetData(veqSelf)->raiseSeq;
}

VEQ_Scope void VEQLINK oper__set_raiseSeq(OperationDef *veqSelf, Environment *ev, _IDL_SEQUENCE_string *raiseSeq)
{
    trace("oper__set_raiseSeq");
    IRCritical critical;
    if (irReplaceStrings(&OperationDefGetData(veqSelf)->raiseSeq, raiseSeq))
        veqSelf->variableDirty(ev);
}

VEQ_Scope OperationDef *VEQLINK oper_createOperationDef(Environment *ev, Container *container, string name,
                                                        TypeCode result, OperationDef_OperationMode mode,
                                                        _IDL_SEQUENCE_string *contexts,
                                                        _IDL_SEQUENCE_string *raiseSeq,
                                                        Contained_veqModifierList *modifiers)
{
    trace("oper_createOperationDef");
    auto *made =
        irAs<OperationDef>(OperationDefNewClass(OperationDef_MajorVersion, OperationDef_MinorVersion)->veqNew());
    if (!made)
        return nullptr;
    // The setters run before placement, so each one marks its record changed.
    made->_set_result(ev, result);
    made->_set_mode(ev, mode);
    // A null contexts or raiseSeq leaves the sequence empty.
    if (contexts)
        made->_set_contexts(ev, contexts);
    if (raiseSeq)
        made->_set_raiseSeq(ev, raiseSeq);
    if (modifiers)
        made->_set_veqModifiers(ev, modifiers);
    // The new operation is placed in the container under the name. Whatever irPlaceNew answers is
    // the result.
    return irAs<OperationDef>(irPlaceNew(ev, made, container, name));
}

// --- Description -------------------------------------------------------------------

// The parameters in contents order and the raised exceptions found, in the
// order raised, with every text and TypeCode copied into the one block.
VEQ_Scope Contained_Description VEQLINK oper_describe(OperationDef *veqSelf, Environment *ev)
{
    trace("oper_describe");
    IRCritical critical;
    Contained_Description description = {nullptr, {nullptr, nullptr}};
    const OperationDefData &d = *OperationDefGetData(veqSelf);
    PartDescriptions parts;
    // The exceptions are not described once a parameter failed. Either failure gives the empty
    // description, and the blocks gathered so far are freed when parts goes.
    if (!describeParameters(ev, veqSelf, parts) || !describeExceptions(ev, veqSelf, d.raiseSeq, parts))
        return description;

    // Each count serves as both the sequence's maximum and its length.
    auto count = [](const auto &list) { return static_cast<unsigned long>(list.size()); };
    // The source points into the vectors and into the operation's own contexts. irBuildBlock
    // copies all of it into the single block, so nothing in the answer points back here.
    OperationDef_OperationDescription source = {
        veqSelf->_get_name(ev),
        veqSelf->_get_id(ev),
        veqSelf->_get_defined_in(ev),
        veqSelf->_get_result(ev),
        veqSelf->_get_mode(ev),
        d.contexts,
        {count(parts.parameters), count(parts.parameters), parts.parameters.data()},
        {count(parts.exceptions), count(parts.exceptions), parts.exceptions.data()}};
    void *block = irBuildBlock([&](IRBlock &b) {
        auto *record = b.records<OperationDef_OperationDescription>(1);
        irCopyOperationDescription(b, record, source);
    });
    // When the block cannot be built, the description stays {null, {null, null}}.
    if (!block)
        return description;
    description.name = irStructName(TC_OperationDescription, ev);
    description.value = {TC_OperationDescription, block};
    return description;
}

// --- Persistent form ------------------------------------------------------------------

VEQ_Scope long VEQLINK oper_getFixedPersistentSize(OperationDef *veqSelf, Environment *ev)
{
    trace("oper_getFixedPersistentSize");
    // The 8 bytes are the two words written after the Container part: a reserved word and the
    // mode.
    return OperationDef_parent_Contained_getFixedPersistentSize(veqSelf, ev) +
           asContainer(veqSelf)->getContainerFixedPersistentSize(ev) + 8;
}

VEQ_Scope string VEQLINK oper_putDataInFixedBuf(OperationDef *veqSelf, Environment *ev, string buffer)
{
    trace("oper_putDataInFixedBuf");
    buffer = OperationDef_parent_Contained_putDataInFixedBuf(veqSelf, ev, buffer);
    buffer = asContainer(veqSelf)->putContainerDataInFixedBuf(ev, buffer);
    // The reserved word is always written as 0.
    buffer = putIntInBuf(buffer, 0);
    return putIntInBuf(buffer, static_cast<int32_t>(OperationDefGetData(veqSelf)->mode));
}

// The word before the mode is reserved: whatever it holds is passed over.
VEQ_Scope string VEQLINK oper_getDataFromFixedBuf(OperationDef *veqSelf, Environment *ev, string buffer, string end)
{
    trace("oper_getDataFromFixedBuf");
    buffer = OperationDef_parent_Contained_getDataFromFixedBuf(veqSelf, ev, buffer, end);
    buffer = buffer ? asContainer(veqSelf)->getContainerDataFromFixedBuf(ev, buffer, end) : nullptr;
    int32_t reserved, mode;
    // The mode is stored only when both words fit before end. A short buffer leaves the held mode
    // as it was and answers null.
    buffer = buffer ? getIntFromBufBounded(buffer, end, &reserved) : nullptr;
    buffer = buffer ? getIntFromBufBounded(buffer, end, &mode) : nullptr;
    if (buffer)
        OperationDefGetData(veqSelf)->mode = static_cast<uint32_t>(mode);
    return buffer;
}

VEQ_Scope long VEQLINK oper_getVariablePersistentSize(OperationDef *veqSelf, Environment *ev)
{
    trace("oper_getVariablePersistentSize");
    const OperationDefData &d = *OperationDefGetData(veqSelf);
    // The parent part, the result TypeCode, the contexts and the raised identifiers are counted in
    // the order putDataInVariableBuf writes them and getDataFromVariableBuf reads them.
    return OperationDef_parent_Contained_getVariablePersistentSize(veqSelf, ev) + getTypeCodeBufSize(d.result) +
           irStringsBufSize(&d.contexts) + irStringsBufSize(&d.raiseSeq);
}

VEQ_Scope string VEQLINK oper_putDataInVariableBuf(OperationDef *veqSelf, Environment *ev, string buffer)
{
    trace("oper_putDataInVariableBuf");
    const OperationDefData &d = *OperationDefGetData(veqSelf);
    buffer = OperationDef_parent_Contained_putDataInVariableBuf(veqSelf, ev, buffer);
    buffer = putTypeCodeInBuf(buffer, d.result);
    buffer = irPutStrings(buffer, &d.contexts);
    return irPutStrings(buffer, &d.raiseSeq);
}

VEQ_Scope string VEQLINK oper_getDataFromVariableBuf(OperationDef *veqSelf, Environment *ev, string buffer,
                                                     string end)
{
    trace("oper_getDataFromVariableBuf");
    OperationDefData &d = *OperationDefGetData(veqSelf);
    buffer = OperationDef_parent_Contained_getDataFromVariableBuf(veqSelf, ev, buffer, end);
    // The three parts are read in the order they were written, each call going on from where the
    // last one stopped.
    buffer = irReadType(buffer, end, &d.result);
    buffer = irReadStrings(buffer, end, &d.contexts);
    return irReadStrings(buffer, end, &d.raiseSeq);
}

VEQ_Scope boolean VEQLINK oper_saveToIR(OperationDef *veqSelf, Environment *ev)
{
    trace("oper_saveToIR");
    // The lambda captures nothing, so it converts to a function pointer. Its directory of
    // parameters is written and settled around the parent save, as for any container definition.
    return irSaveContainerDefinition(irAs<Contained>(veqSelf), ev, [](Contained *self, Environment *e) {
        return OperationDef_parent_Contained_saveToIR(irAs<OperationDef>(self), e);
    });
}

VEQ_Scope void VEQLINK oper_deleteFromIR(OperationDef *veqSelf, Environment *ev)
{
    trace("oper_deleteFromIR");
    // The parameters are deleted before the operation's own records. When the deletion does not
    // proceed, nothing is deleted.
    IRDeletion deletion(irAs<Contained>(veqSelf), ev);
    if (!deletion.proceeds())
        return;
    asContainer(veqSelf)->deleteContainerFromIR(ev);
    OperationDef_parent_Contained_deleteFromIR(veqSelf, ev);
}

// --- Dumps -------------------------------------------------------------------------------

VEQ_Scope void VEQLINK oper_veqDumpSelf(OperationDef *veqSelf, long level)
{
    // The indent is two spaces per level, and the digit is (level + 1) mod 10. For example, level
    // 0 prints no spaces and "1".
    veqPrintf("\n%*s", static_cast<int>(level * 2), "");
    veqPrintf("%d OperationDef ", static_cast<int>((level + 1) % 10));
    veqSelf->veqDumpSelfInt(level + 1);
}

VEQ_Scope void VEQLINK oper_veqDumpSelfInt(OperationDef *veqSelf, long level)
{
    trace("oper_veqDumpSelfInt");
    IRCritical critical;
    IRPrivateEnv env;
    OperationDef_parent_Contained_veqDumpSelfInt(veqSelf, level);
    if (irIsSuppressed(env.get(), veqSelf))
        return;
    const OperationDefData &d = *OperationDefGetData(veqSelf);
    veqPrefixLevel(static_cast<int>(level));
    // Only OperationDef_ONEWAY prints as ONEWAY; every other mode value prints NORMAL.
    veqPrintf("mode:   %s\n", d.mode == OperationDef_ONEWAY ? "ONEWAY" : "NORMAL");
    irDumpType("result: ", d.result, level);
    irDumpStrings(&d.contexts, "context", level);
    irDumpStrings(&d.raiseSeq, "raises", level);
    // The parameters are dumped last, after the operation's own fields.
    OperationDef_parent_Container_veqDumpSelfInt(veqSelf, level);
}
