/* Objects of the classes M_Watch watches: it sees each made and each
   destroyed once, while each class's part is still initialised and
   destroyed once. Then a class object is freed. */
#include "watch.h"

#include <stdio.h>

int main(void)
{
    Environment *ev = veqGetGlobalEnvironment();
    Watched w = WatchedNew();
    Child c = ChildNew();
    Grandchild g = GrandchildNew();

    printf("level %ld age %ld\n", Grandchild__get_level(g, ev), Grandchild__get_age(g, ev));
    _veqFree(g);
    _veqFree(c);
    _veqFree(w);

    _veqFree(_Grandchild);
    return 0;
}
