// The message catalogs "veqsecn.cat" and "veqsecz.cat", built with the
// library and installed beside it, each opened once per process.
#include "security.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The lookup below indexes this array with catalog - 1, so the two accepted catalog numbers must
// be 1 and 2, in this order.
const char *const kCatalogs[] = {"veqsecn.cat", "veqsecz.cat"};
// catopen answers (nl_catd)-1 when it fails, so this one value marks both a failed open and a slot
// that was never opened.
const nl_catd kClosed = reinterpret_cast<nl_catd>(-1);

// Directory of the shared object that holds veqsec_get_msg_from_cat, as found by dladdr, keeping
// its trailing slash: "/a/b/lib.so" gives "/a/b/". Empty when dladdr fails or the path has no
// slash.
std::string libraryDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&veqsec_get_msg_from_cat), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Beside the library, else by the name alone; only in a test's directory
// when one is set.
nl_catd openCatalog(const char *name, const std::string &directory) {
    // A set directory gets "/" appended here, while libraryDirectory's result already ends with
    // one.
    std::string beside = !directory.empty() ? directory + "/" : libraryDirectory();
    if (!beside.empty()) {
        nl_catd found = catopen((beside + name).c_str(), 0);
        // When a directory is set, a failed open is returned as it is, so the catalog is not then
        // searched for by its bare name.
        if (found != kClosed || !directory.empty())
            return found;
    }
    // catopen given a name without a slash searches the NLSPATH locations.
    return catopen(name, 0);
}

} // namespace

// Always answers buffer, which must hold VEQSEC_MSG_BUFSIZE bytes; every failure is written into
// it as message text rather than reported by the return value.
extern "C" char *veqsec_get_msg_from_cat(int number, char *buffer, int catalog) {
    if (catalog != VEQSEC_CATALOG_LOG && catalog != VEQSEC_CATALOG_TEXT) {
        std::snprintf(buffer, VEQSEC_MSG_BUFSIZE, "Invalid message catalog\n");
        return buffer;
    }
    veqsec::ProcessState &s = veqsec::state();
    const char *name = kCatalogs[catalog - 1];
    // The mutex is held through opening and catgets, so setCatalogDirectory cannot close a
    // descriptor while a lookup is still using it.
    std::lock_guard<std::mutex> lock(s.catalogMutex);
    // Each catalog is opened at most once; a failed open stays recorded as kClosed until
    // setCatalogDirectory clears catalogTried.
    if (!s.catalogTried[catalog - 1]) {
        s.catalogs[catalog - 1] = openCatalog(name, s.catalogDirectory);
        s.catalogTried[catalog - 1] = true;
    }
    nl_catd catd = s.catalogs[catalog - 1];
    if (catd == kClosed) {
        std::snprintf(buffer, VEQSEC_MSG_BUFSIZE, "Cannot open catalog '%s'\n", name);
        return buffer;
    }
    // Every message is read from set 1; with a null default, catgets answers null for a missing
    // number.
    const char *text = catgets(catd, 1, number, nullptr);
    if (text == nullptr)
        std::snprintf(buffer, VEQSEC_MSG_BUFSIZE, "Cannot get message number %d from catalog %s\n", number, name);
    else
        std::snprintf(buffer, VEQSEC_MSG_BUFSIZE, "%s", text);
    return buffer;
}

namespace veqsec {

// Closes both catalogs and resets their tried flags, so the next lookup reopens them under the new
// directory; a null directory clears the setting.
void setCatalogDirectory(const char *directory) {
    ProcessState &s = state();
    std::lock_guard<std::mutex> lock(s.catalogMutex);
    for (int i = 0; i < 2; ++i) {
        if (s.catalogs[i] != kClosed)
            catclose(s.catalogs[i]);
        s.catalogs[i] = kClosed;
        s.catalogTried[i] = false;
    }
    s.catalogDirectory = directory != nullptr ? directory : "";
}

} // namespace veqsec
