// Test support for the store.
#include "irtest.h"

#include "veqtc.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "veqir-XXXXXX").string();
    char *made = mkdtemp(pattern.data());
    if (!made)
        throw std::runtime_error("mkdtemp failed");
    dir_ = made;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

TestFile::TestFile(const std::string &path, bool updates) : updates_(updates) {
    stream_ = std::fopen(path.c_str(), updates ? "rb+" : "rb");
    if (!stream_)
        throw std::runtime_error("cannot open " + path);
}

TestFile::~TestFile() {
    if (stream_)
        std::fclose(stream_);
    VEQFree(info_);
}

Image Image::header(uint32_t root, uint32_t freeHead) {
    Image image;
    image.words({IR_MAGIC, IR_VERSION, root, freeHead, 0, 0, 0, 0});
    return image;
}

Image &Image::words(std::initializer_list<uint32_t> values) {
    for (uint32_t v : values) {
        char b[4];
        putIntInBuf(b, static_cast<int32_t>(v));
        bytes.insert(bytes.end(), b, b + 4);
    }
    return *this;
}

Image &Image::text(const char *string) {
    std::vector<char> flat(static_cast<size_t>(getStringBufSize(string)));
    putStringInBuf(flat.data(), string);
    bytes.insert(bytes.end(), flat.begin(), flat.end());
    return *this;
}

Image &Image::zeros(size_t count) {
    bytes.insert(bytes.end(), count, '\0');
    return *this;
}

Image &Image::freeBlock(uint32_t length, uint32_t next) {
    return words({length, static_cast<uint32_t>(IR_TAG_FREE), next}).zeros(length - 12);
}

Image &Image::block(uint32_t length, int32_t tag) {
    return words({length, static_cast<uint32_t>(tag)}).zeros(length - 8);
}

void Image::setWord(uint32_t offset, uint32_t value) { putIntInBuf(bytes.data() + offset, static_cast<int32_t>(value)); }

void writeFile(const std::string &path, const std::vector<char> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<char> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t wordAt(const std::vector<char> &bytes, uint32_t offset) {
    int32_t value;
    getIntFromBuf(const_cast<char *>(bytes.data() + offset), &value);
    return static_cast<uint32_t>(value);
}

std::string hex(const std::vector<char> &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (i)
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

CheckResult checkImage(const std::vector<char> &bytes) {
    CheckResult result;
    result.counts = irCheckImage(bytes.data(), bytes.size(), [&](IRFindingKind kind, const std::string &text) {
        result.lines.push_back((kind == IRFindingKind::Error ? "error: " : "leak: ") + text);
    });
    return result;
}

CheckResult checkFile(const std::string &path) { return checkImage(readFile(path)); }

std::string joined(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &line : lines)
        out += line + "\n";
    return out;
}

std::vector<std::pair<uint32_t, uint32_t>> freeList(const std::vector<char> &bytes) {
    std::vector<std::pair<uint32_t, uint32_t>> list;
    uint32_t iid = wordAt(bytes, IR_HDR_FREE_HEAD);
    while (iid != 0 && list.size() < 64 && iid + 12 <= bytes.size()) {
        list.emplace_back(iid, wordAt(bytes, iid));
        iid = wordAt(bytes, iid + 8);
    }
    return list;
}

int inChild(const std::function<int()> &body) {
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        int rc = body();
        std::fflush(nullptr);
        _exit(rc);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int runProgram(const std::vector<std::string> &argv, std::string *output) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return -1;
    }
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(pipeFds[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
