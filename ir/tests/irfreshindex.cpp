/*
 * Builds a name index for an IR file from its own contents and records the index in the file's
 * header. writeFreshIndex reads the whole file, walks its definitions to collect each named one,
 * and creates a new index file beside it. It then calls buildIndex to fill and write that file.
 * Finally it writes the index's signature, number and time stamp as three words at
 * IR_HDR_INDEX_SIGNATURE.
 */
#include "irfreshindex.h"

#include "irbase.h"
#include "irindex.h"
#include "veqtc.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

int buildIndex(const std::string &path, const std::vector<IRIndexPair> &pairs, uint32_t signature) {
    // Each step runs only while the previous one returned nonzero, so the first failure skips the
    // rest. The build is freed either way.
    int result = irIndexNewBucket(0);
    for (const IRIndexPair &pair : pairs)
        if (result)
            result = irIndexInsertBuild(pair.name.c_str(), pair.kind, pair.iid, 'C', 1);
    if (result)
        result = irIndexWriteFile(signature, path.c_str());
    irIndexFreeBuild();
    return result;
}

std::string writeFreshIndex(const std::string &path, int64_t skew) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<IRIndexPair> pairs;
    irWalkDefinitions(image.data(), image.size(), [&](const IRDefinitionRecord &d) {
        // Definitions without a name are left out of the index.
        if (d.name)
            pairs.push_back({d.name, d.iid, d.kind});
    });
    std::string prefix = path.substr(0, irIndexDirectoryLength(path.c_str()));
    uint32_t signature = 0, number = 0;
    // Anything but 1 from the index creation means no index file, so the path comes back empty.
    if (irIndexCreateFile(prefix.c_str(), nullptr, TRUE, &signature, &number) != 1)
        return "";
    char *name = irIndexFileName(path.c_str(), number);
    std::string indexPath = name;
    VEQFree(name);
    struct stat status;
    if (buildIndex(indexPath, pairs, signature) != 1 || stat(indexPath.c_str(), &status) != 0)
        return "";
    char words[12];
    // putIntInBuf returns the position after the word it wrote, so the three calls fill the 12
    // bytes in order. With skew -5, for example, the header's stamp is 5 seconds less than the
    // index file's time stamp.
    putIntInBuf(putIntInBuf(putIntInBuf(words, static_cast<int32_t>(signature)), static_cast<int32_t>(number)),
                static_cast<int32_t>(irIndexTimeStamp(&status) + skew));
    FILE *stream = std::fopen(path.c_str(), "rb+");
    bool stamped = stream != nullptr && irWriteAt(stream, IR_HDR_INDEX_SIGNATURE, words, sizeof words);
    if (stream != nullptr)
        stamped = std::fclose(stream) == 0 && stamped;
    return stamped ? indexPath : "";
}
