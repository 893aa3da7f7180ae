#pragma once
// romwrite-cli (or any command) in a process of its own, for the end-to-end tests:
// its exit status and what it printed.
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

struct CliResult {
    int status = -1;
    std::string out, err;
    std::string LastLine() const
    {
        std::string s = out;
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        const auto nl = s.rfind('\n');
        return nl == std::string::npos ? s : s.substr(nl + 1);
    }
};

// A name or text as one word for /bin/sh (the tests' own names hold no quote).
inline std::string Quote(const std::string &s) { return "'" + s + "'"; }

inline std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs `command` with /bin/sh, standard input from /dev/null, its output into
// `outFile` and `errFile`. `started` is told the process id before the command
// starts (a command that begins with `exec` keeps that id).
inline CliResult RunShell(const std::string &command, const std::string &outFile, const std::string &errFile,
                          const std::function<void(pid_t)> &started = {})
{
    const std::string cmd = command + " </dev/null >" + Quote(outFile) + " 2>" + Quote(errFile);
    int gate[2];
    if (pipe(gate) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // Wait until the caller has seen the id, then become the command.
        char go;
        ::close(gate[1]);
        if (::read(gate[0], &go, 1) != 1)
            _exit(127);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    ::close(gate[0]);
    if (started)
        started(pid);
    (void)!::write(gate[1], "g", 1);
    ::close(gate[1]);
    int raw = 0;
    waitpid(pid, &raw, 0);
    CliResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(outFile);
    r.err = Slurp(errFile);
    return r;
}
