// A program of the build tree staged where another user can run it. A test
// that drops privileges must not depend on where the checkout lies (a home
// folder of mode 0700, say): it runs a copy of the program, of the shared
// objects it loads from the build's library folder and of that folder's
// message catalogs, in a new folder under /tmp that every user may enter.
#ifndef VEQ_TESTSUPPORT_STAGED_H
#define VEQ_TESTSUPPORT_STAGED_H

#include <string>
#include <vector>

namespace veqtest {

class StagedProgram {
  public:
    // program: the build tree's program; libraryDir: the build's library
    // folder; files: further files the program reads, put beside it.
    StagedProgram(const std::string &program, const std::string &libraryDir,
                  const std::vector<std::string> &files = {});
    ~StagedProgram(); // removes the folder
    StagedProgram(const StagedProgram &) = delete;
    StagedProgram &operator=(const StagedProgram &) = delete;

    // Empty when the program could not be staged (why() says why).
    const std::string &program() const { return program_; }
    const std::string &why() const { return why_; }
    // The folder of the program and the further files.
    std::string bin() const { return root_ + "/bin"; }
    // The folder of the libraries and catalogs: the program finds them
    // there through LD_LIBRARY_PATH, which comes before the build's own
    // run path, and the class libraries through LIBPATH.
    std::string lib() const { return root_ + "/lib"; }
    // The settings ("NAME=value") that point the program at lib().
    std::vector<std::string> environment() const;

  private:
    std::string root_;
    std::string program_;
    std::string why_;
};

} // namespace veqtest

#endif
