// Client code of several C++ bindings: every kind of call they offer must
// resolve to members and macros that the bindings declare.
long useBindings(Environment *ev)
{
    Calls *calls = new Calls();
    long n = calls->add(ev, 1, 2);
    n += calls->sum(ev, 3, 1, 2, 3);
    calls->log(ev, "%d", 7);
    n += calls->find(ev, "key");
    n += lookup_find(calls, ev, "key");
    calls->ping(ev);
    VEQClass *cls = calls->veqGetClass();
    n += cls->veqGetNumMethods();
    *calls = *calls;
    delete calls;

    Canvas *canvas = new Canvas();
    Rect area = {0, 0, 1, 1};
    n += canvas->fill(ev, &area, &area, 3);
    delete canvas;

    Counter *counter = new Counter(ev, 1, 2);
    Counter *copy = new Counter(counter);
    n += counter->next(ev) + copy->next(ev);

    Tools *tools = new Tools(ev);
    n += Tools::direct(tools, ev, 4);
    Tools::bare(ev, 5);
    Shape *shape = new Shape();
    Size size = {1, 2};
    n += tools->measure(ev, shape, &size);
    lookup_report(tools, ev, "%s", "x");
    Plain *plain = new Plain(6);
    n += plain->count(1, 2, 3);
    return n;
}
