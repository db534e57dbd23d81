// The stand-in's string attributes: each object keeps its own copy.
// Included after a class's implementation binding, which brings the
// kernel's memory routines.
#ifndef VEQD_COPY_H
#define VEQD_COPY_H

#include <cstring>

namespace veqdcopy {

// Frees *field and keeps text (already the object's own) in its place.
inline void replace(char **field, char *text) {
    VEQFree(*field);
    *field = text;
}

// Keeps a copy of text (NULL for NULL); NO_MEMORY in ev when there is no
// room, the old text then staying.
inline void set(Environment *ev, char **field, const char *text) {
    if (text == nullptr) {
        replace(field, nullptr);
        return;
    }
    size_t size = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(VEQMalloc(size));
    if (copy == nullptr) {
        veqSetException(ev, SYSTEM_EXCEPTION, "::StExcep::NO_MEMORY", nullptr);
        return;
    }
    std::memcpy(copy, text, size);
    replace(field, copy);
}

} // namespace veqdcopy

#endif
