// irreindex: checks and rebuilds the name index of each repository file
// named on the command line or in VEQIR, or with "-f" only reports which
// index each file uses. It ends with status 0 whatever it met.
#include "reindex.h"
#include "reindexmsg.h"

#include "irbase.h"
#include "irsys.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The names of VEQIR, split at ";" (a ";" inside a multibyte character is
// none); empty names are passed over.
std::vector<std::string> namesOfVeqir() {
    std::vector<std::string> names;
    const char *list = std::getenv("VEQIR");
    if (!list)
        return names;
    std::string name;
    for (const char *at = list; *at != '\0';) {
        size_t length = irCharLength(at);
        if (length == 1 && *at == ';') {
            if (!name.empty())
                names.push_back(name);
            name.clear();
        } else {
            name.append(at, length);
        }
        at += length;
    }
    if (!name.empty())
        names.push_back(name);
    return names;
}

} // namespace

int main(int argc, char **argv) {
    irReadOptions();
    bool report = argc > 1 && (std::strncmp(argv[1], "-f", 2) == 0 || std::strncmp(argv[1], "-F", 2) == 0);
    std::vector<std::string> files;
    if (report && argv[1][2] != '\0')
        files.emplace_back(argv[1] + 2);
    for (int i = report ? 2 : 1; i < argc; ++i)
        files.emplace_back(argv[i]);
    if (argc == 1 || (report && files.empty()))
        files = namesOfVeqir();
    if (files.empty() && (argc == 1 || report))
        reindexMessage(kNoFileNamed);
    for (const std::string &file : files) {
        if (report)
            reindexReport(file.c_str());
        else
            reindexRebuild(file.c_str());
    }
    return 0;
}
