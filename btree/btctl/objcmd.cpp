// btctl obj: the object and item layer from the command line. Commands
// that change a file create it when it is missing; the others open it
// read-only.
#include "btctl.h"
#include "veqbtobj.h"

#include "veq.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Exit status 2, as for the top-level usage.
int usage() {
    std::fputs("usage: btctl obj COMMAND FILE [ARGUMENTS]\n"
               "  mk FILE NAME [DATA]                      create an object\n"
               "  put FILE NAME DATA                       set an object's data, creating it\n"
               "  get FILE NAME                            print an object's data\n"
               "  rm FILE NAME                             remove an object and its items\n"
               "  clone FILE NAME TARGET... [-d DATA]      copy an object and its items\n"
               "  additem FILE NAME GROUP ITEM [DATA]      add an item\n"
               "  getitem FILE NAME GROUP ITEM             print an item's data\n"
               "  replaceitem FILE NAME GROUP ITEM DATA    set an existing item's data\n"
               "  rmitem FILE NAME GROUP ITEM              remove an item\n"
               "  items FILE NAME [GROUP]                  list item names (under GROUP)\n",
               stderr);
    return 2;
}

// An absent DATA argument counts as 0 bytes.
int32_t length(const char *data) { return data != nullptr ? int32_t(std::strlen(data)) : 0; }

// A negative length from a get is passed on as -1 so objects reports the failure; otherwise the
// data is printed and then freed.
int printData(int32_t got, void *data) {
    if (got < 0)
        return -1;
    std::printf("%s\n", btctl::escaped(data, size_t(got)).c_str());
    VEQFree(data);
    return 0;
}

struct Command {
    const char *name;
    // Counts of arguments after FILE; most of -1 means no upper bound, used by clone.
    int least, most; // arguments after FILE
    // Chooses how the file is opened: commands that change it go through bt_initdb, the others
    // open it read-only.
    bool changes;
    int (*run)(bdb_handle *, char **args, int count);
};

const Command kCommands[] = {
    {"mk", 1, 2, true,
     [](bdb_handle *h, char **a, int n) { return bt_mkobj(h, a[0], n > 1 ? a[1] : nullptr, n > 1 ? length(a[1]) : 0); }},
    {"put", 2, 2, true, [](bdb_handle *h, char **a, int) { return bt_putobj(h, a[0], a[1], length(a[1])); }},
    {"get", 1, 1, false,
     [](bdb_handle *h, char **a, int) {
         void *data = nullptr;
         int32_t got = bt_getobj(h, a[0], &data);
         return printData(got, data);
     }},
    {"rm", 1, 1, true, [](bdb_handle *h, char **a, int) { return bt_rmobj(h, a[0]); }},
    {"clone", 2, -1, true,
     [](bdb_handle *h, char **a, int n) {
         const char *data = nullptr;
         std::vector<const char *> targets;
         for (int i = 1; i < n; ++i) {
             // -d takes the next argument as the data; a -d that is the last argument becomes a
             // target. clone f a b -d x c clones a to b and c with data x.
             if (std::strcmp(a[i], "-d") == 0 && i + 1 < n)
                 data = a[++i];
             else
                 targets.push_back(a[i]);
         }
         // A null pointer ends the target list passed to bt_clone.
         targets.push_back(nullptr);
         return bt_clone(h, a[0], targets.data(), data, length(data));
     }},
    {"additem", 3, 4, true,
     [](bdb_handle *h, char **a, int n) {
         return bt_additem(h, a[0], a[1], a[2], n > 3 ? a[3] : nullptr, n > 3 ? length(a[3]) : 0);
     }},
    {"getitem", 3, 3, false,
     [](bdb_handle *h, char **a, int) {
         void *data = nullptr;
         int32_t got = bt_getitem(h, a[0], a[1], a[2], &data);
         return printData(got, data);
     }},
    {"replaceitem", 4, 4, true,
     [](bdb_handle *h, char **a, int) { return bt_replace_item(h, a[0], a[1], a[2], a[3], length(a[3])); }},
    {"rmitem", 3, 3, true, [](bdb_handle *h, char **a, int) { return bt_rmitem(h, a[0], a[1], a[2]); }},
    {"items", 1, 2, false,
     [](bdb_handle *h, char **a, int n) {
         // Each name and then the array itself are freed with VEQFree after printing.
         char **names = nullptr;
         int count = 0;
         if (bt_getitem_list(h, a[0], n > 1 ? a[1] : nullptr, &names, &count) < 0)
             return -1;
         for (int i = 0; i < count; ++i) {
             std::printf("%s\n", btctl::escaped(names[i], std::strlen(names[i])).c_str());
             VEQFree(names[i]);
         }
         VEQFree(names);
         return 0;
     }},
};

} // namespace

namespace btctl {

int objects(int argc, char **argv) {
    if (argc < 2)
        return usage();
    const char *path = argv[1];
    int count = argc - 2;
    for (const Command &c : kCommands) {
        if (std::strcmp(argv[0], c.name) != 0)
            continue;
        // For example additem accepts three or four arguments after FILE and anything else prints
        // usage.
        if (count < c.least || (c.most >= 0 && count > c.most))
            return usage();
        int error = 0;
        bdb_handle *h;
        if (c.changes) {
            // bt_initdb creates a missing file; this path always uses the private mode and no
            // failure callback, whatever --shared said.
            h = bt_initdb(path, 0, 0, BDB_PRIVATE, 0, &error);
        } else {
            // The read-only open passes remember so report can name the failing step.
            bdb_options options = {0, nullptr, remember};
            h = bdb_open(path, 0, BDB_READONLY, BDB_PRIVATE, &options, 0, &error);
        }
        if (h == nullptr)
            return report(path, error);
        // A negative result from the command is reported with the handle's error; a failed close
        // counts only when the command itself succeeded.
        int status = c.run(h, argv + 2, count) < 0 ? report(path, bdb_error(h)) : 0;
        if (bt_closedb(h) < 0 && status == 0)
            status = report(path, bdb_error(h));
        return status;
    }
    return usage();
}

} // namespace btctl
