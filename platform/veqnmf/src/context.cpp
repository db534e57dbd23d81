// The naming context of the naming stand-in. Every process of a machine
// sees the same bindings: a reference that other processes can reach (a
// client proxy with an IOR) is kept as its "IOR:" text in a file of the
// core's directory, from which each process makes a proxy of its own when
// it resolves the name. An object that only this process can reach (a
// library's proxy that serves its calls here) stays in a table of the
// process, which keeps a reference of its own to it.
//
// Writers take an exclusive open-file lock on a lock file beside the
// bindings, read the file, and replace it whole by a copy written aside
// and renamed over it: a reader never sees half a file, and of two
// processes that bind at once neither loses the other's binding.
#define VEQ_SourceUnit "context"
#define veqNaming_NamingContext_Class_Source
#include "veqnmf.xih"

#include "veqd.h"
#include "veqdcore.xh"
#include "vequsys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <string>

namespace {

constexpr char kBindingsFile[] = "veqnmf.ior";
constexpr char kLockFile[] = "veqnmf.lck";

std::mutex gMutex;

std::map<std::string, VEQObject *> &table() {
    static auto *bindings = new std::map<std::string, VEQObject *>;
    return *bindings;
}

// The name as one key: each component's id and kind with their lengths,
// so that no two names meet. Empty for a name without components or with
// a missing text.
std::string keyOf(const veqNaming_Name *n) {
    if (n == nullptr || n->_length == 0 || n->_buffer == nullptr) return {};
    std::string key;
    for (unsigned long i = 0; i < n->_length; ++i) {
        const veqNaming_NameComponent &c = n->_buffer[i];
        if (c.id == nullptr || c.kind == nullptr) return {};
        for (const char *text : {c.id, c.kind}) {
            std::string part = text;
            key += std::to_string(part.size()) + ":" + part;
        }
    }
    return key;
}

void raise(Environment *ev, const char *exception) {
    veqSetException(ev, USER_EXCEPTION, exception, nullptr);
}

void standard(Environment *ev, const char *name, unsigned long minor) {
    veqdError(ev, name, minor, VEQD_COMPLETED_NO, VEQ_SourceUnit, __LINE__, 0, 0, 0);
}

bool isProxy(VEQObject *obj) {
    return obj != nullptr && _VEQDClientProxy != nullptr && obj->veqIsA(_VEQDClientProxy);
}

// ---- the bindings file -----------------------------------------------------------------------------

// One line per binding: the key with every byte outside the visible ASCII
// characters (and '%') written as %XX, a blank, and the reference's text.
std::string escape(const std::string &key) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : key) {
        if (c > ' ' && c < 0x7F && c != '%') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0xF]);
        }
    }
    return out;
}

bool unescape(const std::string &text, std::string &key) {
    key.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            key.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return false;
        char pair[3] = {text[i + 1], text[i + 2], '\0'};
        char *end = nullptr;
        unsigned long byte = std::strtoul(pair, &end, 16);
        if (end != pair + 2) return false;
        key.push_back(static_cast<char>(byte));
        i += 2;
    }
    return true;
}

using Bindings = std::map<std::string, std::string>;

std::string coreFile(const char *name) {
    unsigned long longest = 0;
    vequMaxPathLen(&longest);
    std::string dir(longest + 1, '\0');
    veqdPathGet(nullptr, dir.data());
    dir.resize(std::strlen(dir.c_str()));
    return dir + name;
}

// The bindings of the file; a missing file holds none. Lines that do not
// hold a binding are passed over, so that a damaged line costs only itself.
bool readBindings(Bindings &bindings) {
    bindings.clear();
    std::ifstream in(coreFile(kBindingsFile));
    if (!in) return errno == ENOENT;
    std::string line;
    while (std::getline(in, line)) {
        size_t blank = line.find(' ');
        std::string key;
        if (blank == std::string::npos || line.compare(blank + 1, 4, "IOR:") != 0 ||
            !unescape(line.substr(0, blank), key) || key.empty())
            continue;
        bindings[key] = line.substr(blank + 1);
    }
    return !in.bad();
}

// Writes the bindings aside and renames them over the file.
bool writeBindings(const Bindings &bindings) {
    std::string path = coreFile(kBindingsFile);
    std::string aside = path + "." + std::to_string(getpid()) + ".tmp";
    std::string text;
    for (const auto &[key, reference] : bindings)
        text += escape(key) + " " + reference + "\n";
    int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        ok = wrote > 0;
        done += ok ? size_t(wrote) : 0;
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(aside.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(aside.c_str());
    return ok;
}

// The exclusive lock of the machine's writers, held while it lives.
class FileLock {
  public:
    FileLock() {
        fd_ = ::open(coreFile(kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) return;
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        int result;
        while ((result = ::fcntl(fd_, F_OFD_SETLKW, &lock)) != 0 && errno == EINTR) {
        }
        if (result != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_); // closing the description releases its lock
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// The text under which a proxy's reference is kept, or empty for an object
// that other processes cannot reach.
std::string referenceText(Environment *ev, VEQObject *obj) {
    if (VEQD_ORBObject == nullptr || static_cast<VEQDClientProxy *>(obj)->_get_ior(ev) == nullptr) {
        veqExceptionFree(ev);
        return {};
    }
    char *text = static_cast<VEQDORB *>(VEQD_ORBObject)->object_to_string(ev, obj);
    std::string kept = text != nullptr ? text : "";
    VEQFree(text);
    return kept;
}

// Changes the file under the writers' lock: change gets the bindings and
// answers whether they are to be written (after raising into ev itself
// when not).
template <typename Change> void changeFile(Environment *ev, Change change) {
    FileLock lock;
    Bindings bindings;
    if (!lock.held() || !readBindings(bindings)) {
        standard(ev, "PERSIST_STORE", 30047);
        return;
    }
    if (change(bindings) && !writeBindings(bindings)) standard(ev, "PERSIST_STORE", 30047);
}

} // namespace

VEQ_Scope void VEQLINK veqNaming_NamingContextbind(veqNaming_NamingContext *, Environment *ev,
                                                   veqNaming_Name *n, VEQObject *obj) {
    veqNaming_NamingContextMethodDebug("veqNaming_NamingContext", "bind");
    std::string key = keyOf(n);
    if (key.empty() || !isProxy(obj)) {
        raise(ev, ex_veqNaming_NamingContext_InvalidName);
        return;
    }
    try {
        std::string reference = referenceText(ev, obj);
        if (ev->_major != NO_EXCEPTION) return;
        std::lock_guard<std::mutex> guard(gMutex);
        if (table().count(key) != 0) {
            raise(ev, ex_veqNaming_NamingContext_AlreadyBound);
            return;
        }
        bool bound = false;
        changeFile(ev, [&](Bindings &bindings) {
            if (bindings.count(key) != 0) {
                raise(ev, ex_veqNaming_NamingContext_AlreadyBound);
                return false;
            }
            if (reference.empty()) return false;
            bindings[key] = reference;
            return bound = true;
        });
        if (ev->_major != NO_EXCEPTION || bound) return;
        table().emplace(key, obj);
    } catch (const std::bad_alloc &) {
        veqExceptionFree(ev);
        standard(ev, "NO_MEMORY", 30001);
        return;
    }
    veqdDuplicate(obj);
}

VEQ_Scope void VEQLINK veqNaming_NamingContextunbind(veqNaming_NamingContext *, Environment *ev,
                                                     veqNaming_Name *n) {
    veqNaming_NamingContextMethodDebug("veqNaming_NamingContext", "unbind");
    std::string key = keyOf(n);
    if (key.empty()) {
        raise(ev, ex_veqNaming_NamingContext_InvalidName);
        return;
    }
    VEQObject *bound = nullptr;
    try {
        std::lock_guard<std::mutex> guard(gMutex);
        auto at = table().find(key);
        if (at != table().end()) {
            bound = at->second;
            table().erase(at);
        } else {
            changeFile(ev, [&](Bindings &bindings) {
                if (bindings.erase(key) != 0) return true;
                raise(ev, ex_veqNaming_NamingContext_NotFound);
                return false;
            });
        }
    } catch (const std::bad_alloc &) {
        veqExceptionFree(ev);
        standard(ev, "NO_MEMORY", 30001);
        return;
    }
    if (bound != nullptr) {
        Environment local{};
        reinterpret_cast<VEQDObject *>(bound)->release(&local);
        veqExceptionFree(&local);
    }
}

VEQ_Scope VEQObject *VEQLINK veqNaming_NamingContextresolve(veqNaming_NamingContext *, Environment *ev,
                                                            veqNaming_Name *n) {
    veqNaming_NamingContextMethodDebug("veqNaming_NamingContext", "resolve");
    std::string key = keyOf(n);
    if (key.empty()) {
        raise(ev, ex_veqNaming_NamingContext_InvalidName);
        return nullptr;
    }
    std::string reference;
    try {
        {
            std::lock_guard<std::mutex> guard(gMutex);
            auto at = table().find(key);
            if (at != table().end()) return veqdDuplicate(at->second);
        }
        // The file is only ever replaced whole, so it is read unlocked.
        Bindings bindings;
        if (!readBindings(bindings)) {
            standard(ev, "PERSIST_STORE", 30047);
            return nullptr;
        }
        auto at = bindings.find(key);
        if (at == bindings.end()) {
            raise(ev, ex_veqNaming_NamingContext_NotFound);
            return nullptr;
        }
        reference = at->second;
    } catch (const std::bad_alloc &) {
        standard(ev, "NO_MEMORY", 30001);
        return nullptr;
    }
    if (VEQD_ORBObject == nullptr) {
        standard(ev, "INITIALIZE", 30003);
        return nullptr;
    }
    return static_cast<VEQDORB *>(VEQD_ORBObject)
        ->string_to_object(ev, const_cast<char *>(reference.c_str()));
}
