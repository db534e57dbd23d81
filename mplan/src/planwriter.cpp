// The plan C-source writer: a compiled plan as static C data that, compiled
// into a binding, has the layout of a finalized plan block, so the
// interpreter uses it without compiling anything at run time.
//
// Tags count the records written from the stream position at which the plan
// starts: unique within the file, and the same from run to run.
#include "csrstate.h"
#include "vequputf.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Output stream, the prefix of every emitted C symbol, and the running tag counter.
struct Writer {
    FILE *out;
    const char *name;
    uint32_t tag;

    // Pre-increments, so the first tag is one past the starting stream position.
    uint32_t nextTag() { return ++tag; }

    // "0x.., 0x.." without a formatted write per byte: plans run to
    // thousands of bytes per file.
    void bytes(const unsigned char *p, size_t n) {
        // Each byte takes at most six characters (", ", "0x", two digits), so the 384-character
        // chunk is flushed whenever fewer than six remain. With n = 0 nothing is written.
        static const char digits[] = "0123456789abcdef";
        char chunk[6 * 64];
        size_t used = 0;
        for (size_t i = 0; i < n; ++i) {
            if (used + 6 > sizeof chunk) {
                vequwrite(chunk, 1, used, out);
                used = 0;
            }
            // No separator before the first byte, giving "0xab, 0xcd".
            if (i != 0) {
                chunk[used++] = ',';
                chunk[used++] = ' ';
            }
            chunk[used++] = '0';
            chunk[used++] = 'x';
            chunk[used++] = digits[p[i] >> 4];
            chunk[used++] = digits[p[i] & 15];
        }
        vequwrite(chunk, 1, used, out);
    }

    // Writes one TDC as the array name_tdcs<tag> and returns the tag, so entry tables written
    // later can name it.
    uint32_t byteArray(const veqcsr_tdc &tdc) {
        uint32_t t = nextTag();
        vequputf(out, "unsigned char %s_tdcs%08x[%d] = {", name, t, tdc.length);
        bytes(tdc.bytes, static_cast<size_t>(tdc.length));
        vequputs("};\n", out);
        return t;
    }

    // Byte arrays of the records' TDCs first; their tags in record order.
    template <typename Rec> std::vector<uint32_t> byteArrays(const Rec *records, int32_t count) {
        // Records without TDC bytes keep tag 0 and get no array; callers test tdc.bytes before
        // using the tag.
        std::vector<uint32_t> tags(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
            if (records[i].tdc.bytes) tags[static_cast<size_t>(i)] = byteArray(records[i].tdc);
        return tags;
    }

    // The byte arrays are written first, so the entry table below can refer to them. The entry
    // table and the attribute record share one tag, the last one taken.
    void exceptions(const veqcsr_Exception_Attributes *r) {
        std::vector<uint32_t> tdcs = byteArrays(r->entries, r->count);
        uint32_t t = nextTag();
        vequputf(out, "static struct veqcsr_exception_entry %s_exn%08x[%d] = {\n", name, t, r->count);
        for (int32_t i = 0; i < r->count; ++i) {
            const veqcsr_exception_entry &e = r->entries[i];
            if (i) vequputs(",\n", out);
            // An exception without parameters is written with length 0 and NULL bytes.
            if (e.tdc.bytes)
                vequputf(out, "\t{\"%s\",{%d, %s_tdcs%08x}}", e.name, e.tdc.length, name,
                         tdcs[static_cast<size_t>(i)]);
            else
                vequputf(out, "\t{\"%s\",{0,NULL}}", e.name);
        }
        vequputs("};\n", out);
        vequputf(out, "static struct veqcsr_Exception_Attributes %s_attr%08x = {%d, %s_exn%08x};\n", name,
                 t, r->count, name, t);
    }

    void contexts(const veqcsr_Context_Attributes *r) {
        // The names form a NULL-terminated list; the array is declared one larger and ends in 0,
        // so the emitted list keeps that terminator.
        int count = 0;
        while (r->names[count])
            ++count;
        uint32_t array = nextTag();
        vequputf(out, "char *%s_ctxt%08x[%d] = {", name, array, count + 1);
        for (int i = 0; i < count; ++i)
            vequputf(out, "\"%s\", ", r->names[i]);
        vequputs("0};\n", out);
        // The record takes a tag after the array's, so item returns the record's tag.
        uint32_t t = nextTag();
        vequputf(out, "static struct veqcsr_Context_Attributes %s_attr%08x = {%s_ctxt%08x};\n", name, t,
                 name, array);
    }

    void unionCases(const veqcsr_Union_Attributes *r) {
        std::vector<uint32_t> tdcs = byteArrays(r->cases, r->count);
        uint32_t t = nextTag();
        vequputf(out, "static struct veqcsr_union_case %s_case%08x[%d] = {\n", name, t, r->count);
        for (int32_t i = 0; i < r->count; ++i) {
            const veqcsr_union_case &c = r->cases[i];
            if (i) vequputs(",\n", out);
            if (c.tdc.bytes)
                vequputf(out, "\t{%d,{%d,%s_tdcs%08x}}", c.label, c.tdc.length, name,
                         tdcs[static_cast<size_t>(i)]);
            else
                vequputf(out, "\t{%d,{0,NULL}}", c.label);
        }
        vequputs("};\n", out);
        // The record holds the default index and case count, then the case table.
        vequputf(out, "static struct veqcsr_Union_Attributes %s_attr%08x = {%d,%d,%s_case%08x};\n", name,
                 t, r->defaultIndex, r->count, name, t);
    }

    void foreign(const veqcsr_Foreign_Attributes *r) {
        uint32_t t = nextTag();
        // The marshaler name goes in both as a string and as a symbol, with an extern declaration
        // first so the initializer can name it; the argument likewise goes in as a string and cast
        // to void *.
        if (r->isStatic) {
            const veqcsr_ForeignStatic_Attributes *s = r->staticInfo;
            vequputf(out, "extern veqcsr_Static_foreign_marshaler %s;\n", s->marshalerName);
            vequputf(out,
                     "static struct veqcsr_ForeignStatic_Attributes %s_ForeignStatic%08x = {\"%s\", %s, "
                     "\"%s\", (void *)(%s)};\n",
                     name, t, s->marshalerName, s->marshalerName, s->argument, s->argument);
            // Static records are written as veqcsr_Compiled with 1, the static block and NULL for
            // the dynamic one.
            vequputf(out,
                     "static struct veqcsr_Foreign_Attributes %s_attr%08x = "
                     "{veqcsr_Compiled,1,&%s_ForeignStatic%08x,NULL};\n",
                     name, t, name, t);
            return;
        }
        // Dynamic records carry class name, major and minor version and argument, with 0 and a
        // NULL static pointer.
        const veqcsr_ForeignDynamic_Attributes *d = r->dynamicInfo;
        vequputf(out,
                 "static struct veqcsr_ForeignDynamic_Attributes %s_ForeignDynamic%08x = {\"%s\", %d, "
                 "%d, \"%s\"};\n",
                 name, t, d->className, d->majorVersion, d->minorVersion, d->argument);
        vequputf(out,
                 "static struct veqcsr_Foreign_Attributes %s_attr%08x = "
                 "{veqcsr_Compiled,0,NULL,&%s_ForeignDynamic%08x};\n",
                 name, t, name, t);
    }

    // Writes one attribute record; returns its tag.
    uint32_t item(unsigned char kind, void *record) {
        // Each writer takes its record's tag last, so returning the counter gives the tag of the
        // _attr symbol just written. Any kind other than the three named cases is written as a
        // foreign record.
        switch (kind) {
        case CSR_ITEM_EXCEPTIONS:
            exceptions(static_cast<veqcsr_Exception_Attributes *>(record));
            break;
        case CSR_ITEM_CONTEXT:
            contexts(static_cast<veqcsr_Context_Attributes *>(record));
            break;
        case CSR_ITEM_UNION:
            unionCases(static_cast<veqcsr_Union_Attributes *>(record));
            break;
        default:
            foreign(static_cast<veqcsr_Foreign_Attributes *>(record));
            break;
        }
        return tag;
    }
};

} // namespace

extern "C" void csrWritePlanSource(CsrCompiled *compiled, const char *name, FILE *out, const char *rowName) {
    // ftell returns -1 on failure, and tags then start from 0. Starting from the stream position
    // keeps tags distinct between plans written one after another to one file.
    long position = std::ftell(out);
    Writer w{out, name, position > 0 ? static_cast<uint32_t>(position) : 0u};

    // The plan's readable form goes into a C comment above the data.
    vequputs("/* Contract specification:\n", out);
    csrPrintPlan(compiled, out);
    vequputs("*/\n", out);

    std::string attrs;
    // Attribute records are written before the plan block; their addresses are gathered in item
    // order for its attrlist initializer.
    for (uint32_t i = 0; i < compiled->itemCount; ++i) {
        char ref[32];
        std::snprintf(ref, sizeof ref, "_attr%08x", w.item(compiled->itemKinds[i], compiled->items[i]));
        attrs += (i ? ",\n\t (void *)&" : "\t (void *)&") + std::string(name) + ref;
    }

    std::string row;
    // A result of 128 bytes or more gets a long-return row holding rowName's address, or 0, and
    // the result size. The plan then points at that row instead of at rowName.
    if (compiled->resultSize >= 128) {
        vequputf(out, "static veqMpRowLongret %s_lrrow = {{%s%s, VEQ_MP_ROWTYPE_LONGRET}, %ld};\n", name,
                 rowName ? "&" : "", rowName ? rowName : "0", static_cast<long>(compiled->resultSize));
        row = "&" + std::string(name) + "_lrrow,";
    } else if (rowName) {
        row = "&" + std::string(rowName) + ",";
    }
    // A plan with a row pointer gets CSR_ISMPLAN in its header byte. The comment above was printed
    // before this line changes the byte.
    if (!row.empty()) compiled->plan[0] |= CSR_ISMPLAN;

    std::string attrDecl;
    if (compiled->itemCount) attrDecl = "void * attrlist[" + std::to_string(compiled->itemCount) + "];";
    // The struct holds an optional rows pointer, then the plan bytes in an array sized by
    // CSR_ATTR_OFFSET of the plan length, then the attribute pointers when there are items. Bytes
    // past planLength are not listed, so they start as zero.
    vequputf(out, "static struct { %s unsigned char csr[%d]; %s} %s={%s {\n",
             row.empty() ? "" : "void * rows;", static_cast<int>(CSR_ATTR_OFFSET(compiled->planLength)),
             attrDecl.c_str(), name, row.c_str());
    w.bytes(compiled->plan, compiled->planLength);
    vequputs("},\n", out);
    if (compiled->itemCount) vequputf(out, "{%s}\n", attrs.c_str());
    vequputs("};\n", out);
}
