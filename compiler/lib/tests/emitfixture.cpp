// Test program: writes the declarations of the broad fixture, as a binding
// emitter would, to the files named on the command line, one compile per
// file in this one process.
//
// Usage: veqc_emitfixture [-tcconsts] [-globals] <output file>...
//   -tcconsts  with the global modifier "tcconsts"
//   -globals   as the file-globals call: no symbol table, no class name
#include "idlfixture.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    bool tcconsts = false;
    bool globals = false;
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        if (std::strcmp(argv[first], "-tcconsts") == 0)
            tcconsts = true;
        else if (std::strcmp(argv[first], "-globals") == 0)
            globals = true;
        else
            return 2;
    }
    if (first == argc) return 2;
    for (int i = first; i < argc; ++i) {
        veqtInitialiseVeqc();
        veqtinitMalloc(1);
        veqtg_f.options = VEQT_OPT_WARNINGS;
        idlfix::begin();
        Mlist *definitions = idlfix::broad();
        if (tcconsts) veqtaddGAtt(&veqtg_membuf, &veqtg_f.globalModifiers, const_cast<char *>("tcconsts"));
        Stab *table = veqtstab;
        veqtclassName = nullptr;
        FILE *out = std::fopen(argv[i], "w");
        if (out == nullptr) {
            std::perror(argv[i]);
            return 1;
        }
        veqtemitTypes(out, definitions, globals ? nullptr : table);
        if (std::fclose(out) != 0) return 1;
        veqtfreeWorld();
    }
    return 0;
}
