// Runs a built program as a user would: an answer on standard input, in a directory of its own,
// and captures everything it hands back.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

struct Outcome {
    std::string out;
    std::string err;
    std::string status;  // "exit 0", "exit 2", "signal 6" ...
};

// Runs program with the given standard input in directory dir. When signal_after_ms is not
// negative, sends signal that many milliseconds after the start; stdout may go to /dev/null.
struct Invocation {
    std::string program;
    std::string input;
    std::string dir = ".";
    std::vector<std::string> args = {};
    int signal = 0;
    int signal_after_ms = -1;
    bool discard_stdout = false;
    bool close_stdin_late = false;  // keep stdin open until the signal has been sent
    std::vector<std::string> prefix = {};  // e.g. setpriv to run as another user
};
Outcome run(const Invocation& how);

// A fresh temporary directory, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const;  // folders in name too
    std::string read(const std::string& name) const;

private:
    std::string path_;
};

// make check-all sets MESHDUP_LONG=1 for the long sweeps; make test leaves it empty.
inline bool long_sweep() {
    const char* value = std::getenv("MESHDUP_LONG");
    return value && *value && std::string(value) != "0";
}
