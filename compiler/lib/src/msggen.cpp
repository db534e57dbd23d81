// Build tool: writes the message table as gencat input, so the catalog and
// the built-in texts come from one source.
#include "msgtable.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s output.msg\n", argv[0]);
        return 2;
    }
    FILE *out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fputs("$ Messages of the VEQ compiler support library.\n$quote \"\n$set 1\n", out);
    for (size_t i = 0; i < veqcimpl::kMessageCount; ++i) {
        std::fprintf(out, "%d \"", veqcimpl::kMessages[i].number);
        for (const char *p = veqcimpl::kMessages[i].text; *p != '\0'; ++p) {
            switch (*p) {
            case '\n': std::fputs("\\n", out); break;
            case '\t': std::fputs("\\t", out); break;
            case '\\': std::fputs("\\\\", out); break;
            case '"': std::fputs("\\\"", out); break;
            default: std::fputc(*p, out); break;
            }
        }
        std::fputs("\"\n", out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
