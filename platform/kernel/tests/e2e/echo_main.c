/* Calls on a Square, whose class redispatches every method: each prints its
   id through echo's veqDispatch and still answers its result; overrides reach
   their parents' procedures, and the redispatch stubs stay put. */
#include "echo.h"

#include <stdio.h>

int main(void)
{
    static char *areaName = "area";
    veqId area = &areaName;
    Square square = SquareNew();
    VEQClass cls;
    Shape_Box box;

    Shape_grow(square, 3);
    printf("area %ld\n", Shape_area(square, 2));
    printf("ratio %g\n", Shape_ratio(square, 3.0, 1.5f, 1, 2, 3, 4, 5, 6));
    box = Shape_frame(square, 5.0);
    printf("frame %g %g %ld\n", box.w, box.h, box.tag);
    printf("name %s\n", Shape_name(square));
    cls = VEQ_GetClass(square);
    printf("class %s\n", _veqGetName(cls));
    printf("stub kept %d, in the table %d, the class's own %d\n",
           VEQClass_veqGetRdStub(_Square, area) == VEQClass_veqGetRdStub(_Square, area),
           VEQClass_veqLookupMethod(_Square, area) == VEQClass_veqGetRdStub(_Square, area),
           VEQClass_veqGetRdStub(_Shape, area) != VEQClass_veqGetRdStub(_Square, area));
    _veqFree(square);
    return 0;
}
