// Stand-in for a kernel service that has not landed yet.
#include "kernel_pending.h"

void veqfixMsgTemplate(char *text) {
    for (char *p = text; p != nullptr && *p != '\0'; ++p)
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9')
            p[1] = 's';
}
