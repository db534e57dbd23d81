/* Client code of several bindings: every kind of call the bindings offer
 * must expand to declared names. */
#include "calls.h"
#include "attrs.h"
#include "copy.h"
#include "init.h"
#include "diamond.h"
#include "names.h"

/* Calls every result-returning binding and adds the results into n, so each call's value is used;
   the arguments need only fit the declared parameter types. */
long useBindings(Environment *ev)
{
    Calls calls = CallsNew();
    long n = Calls_add(calls, ev, 1, 2);
    n += _add(calls, ev, 3, 4);
    /* va_sum, like va_log, names a vararg stub that takes "..." where the method declares a
       va_list. */
    n += va_sum(calls, ev, 3, 1, 2, 3);
    n += _sum(calls, ev, 2, 5, 6);
    n += _find(calls, ev, "key");
    va_log(calls, ev, "%d", 7);
    _trace(calls, ev, 1, "x");
    Calls_ping(calls, ev);

    Shape shape = ShapeNew();
    Shape__set_sides(shape, ev, 4);
    n += Shape__get_sides(shape, ev);
    /* _VEQPUBLIC_Shape gives access to the public instance data, where the member visible is read
       directly. */
    n += _VEQPUBLIC_Shape(shape)->visible;

    Canvas canvas = CanvasNew();
    Rect area = {0, 0, 1, 1};
    n += Canvas_fill(canvas, ev, &area, &area, 3);
    _draw(canvas, ev, &area);

    Counter counter = CounterNew_withStart(ev, 1, 2);
    n += Counter_next(counter, ev);
    Counter_veqFree(counter);

    Bottom bottom = BottomNew();
    Bottom_up(bottom, ev);
    n += Bottom_level(bottom, ev);
    _veqFree(bottom);

    Names names = NamesNew_start(ev, 1, 2);
    long seen = 0;
    n += va_Names_dispatch(names, ev, &seen, 3L, 4);
    n += _look(names, ev, 5, 6);
    n += Names_timeout(names, ev, 7, 8) + _timeout(names, ev, 9, 10);
    Span span = {0, 1};
    n += Names_clip(names, ev, &span, 11);
    _veqFree(names);
    return n;
}
