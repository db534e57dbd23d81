/* M_Widget counts what veqNew makes, per class object; Widget and Gadget
   answer their sizes. */
#define VEQ_Module_meta_Source
#include "meta.ih"

#include <stdio.h>

VEQ_Scope VEQObject VEQLINK mw_veqNew(M_Widget veqSelf)
{
    M_WidgetData *veqThis = M_WidgetGetData(veqSelf);
    /* _count lives in M_Widget's instance data, so each class object of the metaclass keeps its
       own tally; it rises before the parent's veqNew makes the object. */
    _count += 1;
    printf("M_Widget::veqNew %ld for %s\n", _count, _veqGetName(veqSelf));
    return M_Widget_parent_VEQClass_veqNew(veqSelf);
}

VEQ_Scope long VEQLINK mw_made(M_Widget veqSelf, Environment *ev)
{
    M_WidgetData *veqThis = M_WidgetGetData(veqSelf);
    VEQ_IgnoreWarning(ev);
    return _count;
}

VEQ_Scope long VEQLINK w_size(Widget veqSelf, Environment *ev)
{
    VEQ_IgnoreWarning(veqSelf);
    VEQ_IgnoreWarning(ev);
    return 1;
}

VEQ_Scope long VEQLINK g_size(Gadget veqSelf, Environment *ev)
{
    /* Gadget adds 10 to Widget's answer of 1, so a Gadget answers 11. */
    return Gadget_parent_Widget_size(veqSelf, ev) + 10;
}
