// The option scanner of the administration programs: option letters one at
// a time (grouped letters allowed, an argument in the rest of its word or
// in the next word) and the checks that end a program with status 1.
#include "impldef.h"

#include "vequdbcs.h"

namespace impldef {
namespace {

bool isOptionWord(const char *word) { return word != nullptr && word[0] == '-'; }

} // namespace

std::string optionName(int letter) { return std::string("-") + char(letter); }

int OptionScanner::next_option() {
    if (letter_ == nullptr || *letter_ == '\0') {
        letter_ = nullptr;
        if (word_ >= argc_)
            return 0;
        char *word = argv_[word_];
        if (!isOptionWord(word) || word[1] == '\0')
            return 0;
        ++word_;
        letter_ = word + 1;
    }
    char *at = vequdbcsPostincr(&letter_);
    return static_cast<unsigned char>(*at);
}

const char *OptionScanner::peekWord() const { return word_ < argc_ ? argv_[word_] : nullptr; }

const char *OptionScanner::takeWord() { return word_ < argc_ ? argv_[word_++] : nullptr; }

const char *OptionScanner::requireArgument(int letter) {
    if (letter_ != nullptr && *letter_ != '\0') {
        const char *rest = letter_;
        letter_ = nullptr;
        return rest;
    }
    letter_ = nullptr;
    const char *next = peekWord();
    if (next == nullptr || isOptionWord(next)) {
        say(kMsgNeedsArgument, optionName(letter).c_str());
        finish_program(1);
    }
    return takeWord();
}

void OptionScanner::refuseArgument(int letter) {
    if (letter_ != nullptr && *letter_ != '\0')
        return; // further letters of the same word
    const char *next = peekWord();
    if (next != nullptr && !isOptionWord(next)) {
        say(kMsgNoArgument, optionName(letter).c_str());
        finish_program(1);
    }
}

std::vector<const char *> OptionScanner::takeWords() {
    std::vector<const char *> words;
    while (peekWord() != nullptr && !isOptionWord(peekWord()))
        words.push_back(takeWord());
    return words;
}

void checkOneAction(int &action, int letter) {
    if (action != 0) {
        say(kMsgOneAction, optionName(letter).c_str());
        finish_program(1);
    }
    action = letter;
}

void checkOnce(bool &given, int letter) {
    if (given) {
        say(kMsgOnce, optionName(letter).c_str());
        finish_program(1);
    }
    given = true;
}

} // namespace impldef
