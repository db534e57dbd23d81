// Union case labels: each label is checked against the union's switch type
// and keeps its 32-bit value beside its text, so that labels are compared by
// value ('a' and 97 are one label) wherever they are written.
#include "front.h"

#include <cstring>

namespace veqfront {

namespace {

// A label as the emitters see it, followed by its value. Every label of the
// front end is made here, so every VEQTCaseLabel it links is one of these.
struct ValuedLabel {
    VEQTCaseLabel label;
    uint32_t word;
    bool hasValue; // default labels and labels of rejected values have none
};

ValuedLabel *valued(VEQTCaseLabel *label) { return reinterpret_cast<ValuedLabel *>(label); }

VEQTCaseLabel *newLabel(char *text, bool hasValue, uint32_t word) {
    auto *label = static_cast<ValuedLabel *>(veqtvqalloc(sizeof(ValuedLabel), 1));
    label->label.label = text;
    label->hasValue = hasValue;
    label->word = word;
    return &label->label;
}

bool sameLabel(VEQTCaseLabel *a, VEQTCaseLabel *b) {
    return valued(a)->hasValue && valued(b)->hasValue && valued(a)->word == valued(b)->word;
}

VEQTCaseLabel *lastLabel(VEQTCaseLabel *labels) {
    while (labels != nullptr && labels->next != nullptr)
        labels = labels->next;
    return labels;
}

void reportTwice(VEQTCaseLabel *label) {
    veqtmrierror(lex.currentFile, lex.line, kMsgLabelTwice, label->label != nullptr ? label->label : "");
}

bool isEnum(const Entry *e) { return e != nullptr && (e->type == VEQTEnumE || e->type == VEQTEnumPE); }

// Whether the enumerator value names an enumerator of the switch's enum.
bool enumeratorOf(const Entry *enumeration, const ConstValue &v) {
    const Entry *owner = v.typeEntry != nullptr ? veqtfindBaseEp(v.typeEntry) : nullptr;
    for (const Mlist *node = enumeration->u.enm.enumerators; node != nullptr; node = node->next) {
        const Entry *e = node->entry;
        if (e != nullptr && sameName(e->name, v.valueText) && (owner == nullptr || owner == e->u.enumerator.enumEntry))
            return true;
    }
    return false;
}

const char *nameOf(const Entry *e) { return e != nullptr && e->name != nullptr ? e->name : ""; }

} // namespace

VEQTCaseLabel *caseLabel(ConstValue v) {
    Entry *base = parse.switchType != nullptr ? veqtfindBaseEp(parse.switchType) : nullptr;
    const char *text = v.valueText != nullptr ? v.valueText : "";
    bool valid = false;
    if (isFloatingKind(v.literalKind) || v.literalKind == VEQTStringBE) {
        veqtmrierror(lex.currentFile, lex.line, kMsgBadLabel, text);
    } else if (isEnum(base) && v.literalKind == VEQTEnumBE && !enumeratorOf(base, v)) {
        veqtmrierror(lex.currentFile, lex.line, kMsgLabelType, text, nameOf(base));
    } else if (!isEnum(base) && v.typeEntry != nullptr && veqtfindBaseEp(v.typeEntry) != base) {
        veqtmrierror(lex.currentFile, lex.line, kMsgLabelType, text, nameOf(base));
    } else if (!inRange(v, base)) {
        veqtmrierror(lex.currentFile, lex.line, kMsgLabelRange, text, nameOf(base));
    } else {
        valid = v.literalKind != VEQTBadEntryE;
    }
    char buffer[VEQT_TYPETEXT_SIZE];
    char *written = veqtctos(&v, buffer);
    char *label = intern(written);
    if (written != buffer)
        veqtvqfree(written, nullptr);
    return newLabel(label, valid, constWord(v));
}

VEQTCaseLabel *defaultLabel() {
    if (parse.defaultSeen) {
        veqtmrierror(lex.currentFile, lex.line, kMsgSecondDefault);
        return newLabel(intern(""), false, 0);
    }
    parse.defaultSeen = true;
    return newLabel(intern("default"), false, 0);
}

VEQTCaseLabel *appendLabel(VEQTCaseLabel *labels, VEQTCaseLabel *one) {
    if (labels == nullptr)
        return one;
    for (VEQTCaseLabel *l = labels; l != nullptr; l = l->next)
        if (sameLabel(l, one)) {
            reportTwice(one);
            break;
        }
    lastLabel(labels)->next = one;
    return labels;
}

VEQTCaseNode *appendCase(VEQTCaseNode *cases, VEQTCaseNode *one) {
    if (cases == nullptr)
        return one;
    VEQTCaseNode *end = cases;
    for (VEQTCaseNode *node = cases;; node = node->next) {
        for (VEQTCaseLabel *earlier = node->unionCase->labels; earlier != nullptr; earlier = earlier->next)
            for (VEQTCaseLabel *label = one->unionCase->labels; label != nullptr; label = label->next)
                if (sameLabel(earlier, label))
                    reportTwice(label);
        end = node;
        if (node->next == nullptr)
            break;
    }
    end->next = one;
    return cases;
}

} // namespace veqfront
