// Passthru blocks, include guards, guarded short names, the strict-IDL
// block, forwarding files, modifier listings and class warnings: golden
// texts of what each writes.
#include "emitlib_support.h"

#include <cstring>
#include <string>

namespace {

using emittest::EmitLib;
using emittest::written;
using veqctest::kReturned;
using veqctest::readFile;
using veqctest::runGuarded;

// Fixture that attaches passthru blocks to widget_ in call order, which is the order
// veqtemitPassthru searches them.
class Framing : public EmitLib {
  protected:
    // The key names the target file, and the text is held in the entry's comment. The block is
    // appended to the end of the list, so earlier blocks match first.
    Entry *passthru(const char *key, const char *text, const char *when = nullptr) {
        Entry *p = idlfix::make(VEQTPassthruE, key);
        p->comment = const_cast<char *>(text);
        if (when != nullptr) idlfix::modifier(p, when);
        Entry **tail = &widget_->u.cls.passthrus;
        while (*tail != nullptr)
            tail = &(*tail)->u.passthru.nextPassthru;
        *tail = p;
        return p;
    }
};

TEST_F(Framing, TheFirstMatchingPassthruBlock) {
    passthru("C.xh", nullptr);
    passthru("C.h", "  \t#include <a.h>\n");
    passthru("C.h", "#include <b.h>\n");
    passthru("C.h", "#include <c.h>\n", "after");
    passthru("C.ih", "#include <d.h>\n");
    struct Row {
        const char *key;
        int mode;
        const char *modifier;
        const char *text; // nullptr: nothing written
    };
    // Mode 2 strips the leading blanks of the text, while mode 0 keeps them. "!after" matches
    // blocks without "after" and labels them "before". A null modifier takes the first block for
    // the key, labelled "". A key with no text, no matching block, or no block at all writes
    // nothing.
    const Row rows[] = {
        {"C.h", 2, "!after", "\n/*\n * Passthru lines: File: \"C.h\", \"before\"\n */\n#include <a.h>\n"},
        {"C.h", 0, "!after", "\n/*\n * Passthru lines: File: \"C.h\", \"before\"\n */\n  \t#include <a.h>\n"},
        {"C.h", 2, "after", "\n/*\n * Passthru lines: File: \"C.h\", \"after\"\n */\n#include <c.h>\n"},
        {"C.h", 2, nullptr, "\n/*\n * Passthru lines: File: \"C.h\", \"\"\n */\n#include <a.h>\n"},
        {"C.ih", 2, "after", nullptr},
        {"C.xh", 2, nullptr, nullptr},
        {"C.c", 2, "!after", nullptr},
    };
    for (const Row &row : rows) {
        int result = -1;
        std::string text = written(
            [&](FILE *out) { result = veqtemitPassthru(out, widget_, row.key, row.mode, row.modifier); });
        // The result is 1 exactly when a block was written.
        EXPECT_EQ(result, row.text != nullptr ? 1 : 0)
            << row.key << " " << (row.modifier ? row.modifier : "-");
        EXPECT_EQ(text, row.text != nullptr ? row.text : "") << row.key;
    }
}

TEST_F(Framing, IncludeGuardsFollowTheMetaclassMode) {
    char guard[VEQT_EMIT_TEXT_SIZE];
    // The guard is "VEQ_" plus the class name and extension. Under the metaclass switch the class
    // name is "M_Widget".
    EXPECT_STREQ(veqtincludeOnce(widget_, "h", guard), "VEQ_Widget_h");
    veqtinitialiseMeta(widget_, veqtstab, 1, 1);
    EXPECT_STREQ(veqtincludeOnce(widget_, "mh", guard), "VEQ_M_Widget_mh");
    veqtuninitialiseMeta(widget_);
}

TEST_F(Framing, GuardedShortNames) {
    Entry *move = op(widget_, "move", "void", {});
    // The guard macro makes the short name "_move" for "Widget_move" only if neither "_move" nor
    // "__move" is already defined. Otherwise both are undefined and VEQGD_move records the clash.
    EXPECT_EQ(written([&](FILE *out) { veqtshortDefine(out, move, "%s_%s", "Widget", "move"); }),
              "#ifndef VEQGD_move\n"
              "    #if (defined(_move) || defined(__move))\n"
              "        #undef _move\n"
              "        #undef __move\n"
              "        #define VEQGD_move 1\n"
              "    #else\n"
              "        #define _move Widget_move\n"
              "    #endif /* _move */\n"
              "#endif /* VEQGD_move */\n");
    // A leading underscore: the guard tests the name without it, the
    // macro defined has two.
    Entry *hidden = op(widget_, "_peek", "void", {});
    EXPECT_EQ(written([&](FILE *out) { veqtshortDefine(out, hidden, "veqva_%s_%s", "Widget", "_peek"); }),
              "#ifndef VEQGD_peek\n"
              "    #if (defined(_peek) || defined(__peek))\n"
              "        #undef _peek\n"
              "        #undef __peek\n"
              "        #define VEQGD_peek 1\n"
              "    #else\n"
              "        #define __peek veqva_Widget__peek\n"
              "    #endif /* __peek */\n"
              "#endif /* VEQGD_peek */\n");
}

TEST_F(Framing, AShortNameValueLongerThanItsBufferIsFatal) {
    // These are statics so the capture-less lambda given to runGuarded can reach them.
    static Entry *move;
    static FILE *sink;
    move = op(widget_, "move", "void", {});
    sink = std::fopen("/dev/null", "w");
    std::strcpy(veqtfilePath, "widget.idl");
    testing::internal::CaptureStderr();
    // "%0600d" formats to 600 characters, more than the short-name buffer holds. The compile ends
    // with a fatal error naming veqtfilePath and the method.
    int code = runGuarded([](void *) { veqtshortDefine(sink, move, "%0600d", 1); }, nullptr);
    std::fclose(sink);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\"widget.idl\", line 1: fatal error: The text written "
                                                      "for \"move\" is longer than 519 characters.\n");
}

TEST_F(Framing, TheStrictIdlBlockOnlyWithoutStars) {
    veqtaddstar = 0;
    // The strict-IDL block is written only when stars are not added to object declarations.
    EXPECT_EQ(written([](FILE *out) { veqtstrictidl(out); }),
              "\n/*\n * The VEQ_STRICT_IDL macro means that we can ignore stars\n"
              " * in our declarations of objects.\n */\n#define VEQ_STRICT_IDL 1\n\n");
    veqtaddstar = 1;
    EXPECT_EQ(written([](FILE *out) { veqtstrictidl(out); }), "");
}

TEST_F(Framing, TheForwardingFileOfAnObsoleteKey) {
    // These are statics because the guarded lambda cannot capture.
    static std::string base;
    base = scratch() + "/widget.";
    std::strcpy(veqtfileStem, "widget");
    static Entry *module;
    static Entry *structure;
    module = idlfix::module("M", idlfix::scope({"M"}), {});
    structure = idlfix::structType("S", idlfix::scope({"S"}), {});
    static FILE *streams[3];
    // For a class, the file forwards to "<stem>.h" inside the class's guard. For a module, an open
    // stream is returned but nothing is written. For a struct, null is returned, so that stream is
    // not closed.
    EXPECT_EQ(runGuarded(
                  [](void *) {
                      streams[0] =
                          veqtobseleteHeaderFile(base.c_str(), veqtgetType("Widget", VEQTClassE), "old", "h");
                      std::fclose(streams[0]);
                      streams[1] = veqtobseleteHeaderFile(base.c_str(), module, "mod", "h");
                      std::fclose(streams[1]);
                      streams[2] = veqtobseleteHeaderFile(base.c_str(), structure, "old", "h");
                  },
                  nullptr),
              kReturned);
    EXPECT_EQ(readFile(scratch() + "/widget.old"),
              "\n#ifndef VEQ_Widget_h\n\n/*\n * The old emitter simply includes the .h file now.\n"
              " * And can be removed from you VQEMIT environment and your source files.\n */\n\n"
              "#include <widget.h>\n\n#endif       /* VEQ_Widget_h */\n");
    EXPECT_NE(streams[1], nullptr);
    EXPECT_EQ(readFile(scratch() + "/widget.mod"), "");
    EXPECT_EQ(streams[2], nullptr);
}

TEST_F(Framing, ModifierListingsTwoALine) {
    AttNode *list = nullptr;
    // The empty name, "veqcopyright", and the descriptor whose value starts with a quote are
    // skipped. The other descriptor is listed.
    const std::pair<const char *, const char *> nodes[] = {
        {"a", nullptr},
        {"b", "1"},
        {"veqcopyright", "(c)"},
        {"c", nullptr},
        {"descriptor", "\"----\""},
        {"descriptor", "::W::m"},
        {"", "x"},
        {"d", "x"},
    };
    for (const auto &[name, value] : nodes) {
        auto *node = static_cast<AttNode *>(veqtvqalloc(sizeof(AttNode), 1));
        node->name = const_cast<char *>(name);
        node->value = const_cast<char *>(value);
        AttNode **tail = &list;
        while (*tail != nullptr)
            tail = &(*tail)->next;
        *tail = node;
    }
    // Each call returns how many items it wrote, so position counts the five listed items. After
    // every second item, a newline and the indent follow.
    auto listing = [&](int withValues, int newlineFirst, int commaFirst) {
        return written([&](FILE *out) {
            int position = 0;
            for (AttNode *node = list; node != nullptr; node = node->next)
                position +=
                    veqtlistAttribute(out, position, node, "    ", withValues, newlineFirst, commaFirst);
            EXPECT_EQ(position, 5);
        });
    };
    EXPECT_EQ(listing(1, 0, 0), "a, b = 1, \n    c, descriptor = ::W::m, \n    d = x");
    EXPECT_EQ(listing(0, 0, 0), "a, b, \n    c, descriptor, \n    d");
    // newlineFirst starts the listing on a new indented line, and commaFirst leads with ", ".
    EXPECT_EQ(listing(0, 1, 0), "\n    a, b, \n    c, descriptor, \n    d");
    EXPECT_EQ(listing(0, 0, 1), ", a, b, \n    c, descriptor, \n    d");
    // A null node writes nothing and counts zero.
    EXPECT_EQ(veqtlistAttribute(stderr, 0, nullptr, "", 1, 0, 0), 0);
}

TEST_F(Framing, ClassWarningsNameTheClassFile) {
    Entry *move = op(widget_, "move", "void", {});
    move->line = 7;
    testing::internal::CaptureStderr();
    // The warning names the class's file stem and the method's line, and it is counted.
    veqtscmsg(widget_, move, "%s is %d\n", "three", 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\"widget\", line 7: warning: three is 3\n");
    EXPECT_EQ(veqtg_f.warningCount, 1);
}

} // namespace
