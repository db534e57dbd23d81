/* M_Echo and its classes Shape and Square: every call on their objects goes
   through echo's veqDispatch, which prints the method id around the call of
   the procedure that the class's sister holds. */
#define VEQ_Module_echo_Source
#include "echo.ih"

#include <stdio.h>

/* The kernel's own veqGetClass, which no stub stands in front of. */
static VEQClass classOf(VEQObject object)
{
    veqMethodPtr root = veqClassResolve(_VEQObject, VEQObjectClassData.veqGetClass);
    return ((veqTD_VEQObject_veqGetClass)root)(object);
}

static boolean VEQLINK echoDispatch(VEQObject veqSelf, veqToken *result, veqId id, va_list ap)
{
    M_EchoData *meta = M_EchoGetData(classOf(veqSelf));
    veqMethodData md;
    boolean applied;
    printf("> %s\n", veqStringFromId(id));
    applied = VEQClass_veqGetMethodData(meta->sister, id, &md) && veqApply(veqSelf, result, &md, ap);
    printf("< %s\n", veqStringFromId(id));
    return applied;
}

VEQ_Scope void VEQLINK echo_veqClassReady(M_Echo veqSelf)
{
    static char *dispatch = "veqDispatch";
    M_EchoData *veqThis = M_EchoGetData(veqSelf);
    M_Echo_parent_VEQClass_veqClassReady(veqSelf);
    _sister = VEQClass_veqMakeSister(veqSelf, "sisterClass");
    VEQClass_veqSetClassOption(veqSelf, 2, _sister);
    VEQClass_veqOverrideMtab(veqSelf);
    VEQClass_veqOverrideSMethod(veqSelf, &dispatch, (veqMethodPtr)echoDispatch);
}

VEQ_Scope long VEQLINK shape_area(Shape veqSelf, long scale)
{
    ShapeData *veqThis = ShapeGetData(veqSelf);
    return _side * _side * scale;
}

VEQ_Scope double VEQLINK shape_ratio(Shape veqSelf, double x, float y, long a, long b, long c, long d, long e,
                                     long f)
{
    return x / y + (double)(a - b + c - d + e - f);
}

VEQ_Scope Shape_Box VEQLINK shape_frame(Shape veqSelf, double width)
{
    ShapeData *veqThis = ShapeGetData(veqSelf);
    Shape_Box box;
    box.w = width;
    box.h = width / 2;
    box.tag = _side;
    return box;
}

VEQ_Scope string VEQLINK shape_name(Shape veqSelf)
{
    return "shape";
}

VEQ_Scope void VEQLINK shape_grow(Shape veqSelf, long by)
{
    ShapeData *veqThis = ShapeGetData(veqSelf);
    _side += by;
}

VEQ_Scope long VEQLINK square_area(Square veqSelf, long scale)
{
    return Square_parent_Shape_area(veqSelf, scale) + 1000;
}

VEQ_Scope string VEQLINK square_name(Square veqSelf)
{
    printf("square, a %s\n", Square_parent_Shape_name(veqSelf));
    return "square";
}
