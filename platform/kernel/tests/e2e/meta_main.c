/* Instances of two classes of one metaclass, each counted by its own class
   object. */
#include "meta.h"

#include <stdio.h>

int main(void)
{
    Environment *ev = veqGetGlobalEnvironment();
    Widget w1 = WidgetNew();
    Widget w2 = WidgetNew();
    Gadget g = GadgetNew();

    /* w1 and w2 answer 1 through w_size; g answers 11, since g_size adds 10 to its parent's 1. */
    printf("sizes %ld %ld %ld\n", Widget_size(w1, ev), Widget_size(w2, ev), Gadget_size(g, ev));
    /* made is asked of each class object in turn, so each count covers only the objects made
       through that class, not one total shared by the metaclass. */
    printf("Widget made %ld, Gadget made %ld\n", M_Widget_made(_Widget, ev), M_Widget_made(_Gadget, ev));
    printf("the class of %s is %s, of %s %s, of %s %s\n", _veqGetName(_Gadget),
           VEQObject_veqGetClassName(_Gadget), _veqGetName(_M_Widget), VEQObject_veqGetClassName(_M_Widget),
           _veqGetName(_VEQClass), VEQObject_veqGetClassName(_VEQClass));

    /* Instances are freed here; the class objects they were counted by are left alone. */
    _veqFree(w1);
    _veqFree(w2);
    _veqFree(g);
    return 0;
}
