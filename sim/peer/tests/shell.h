// A shell command's exit status and its output (stderr with stdout), for the
// peer programs' tests.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace simpeer_test {

struct Result {
    int status;
    std::string out;
};

inline Result Shell(const std::string& command)
{
    Result r{-1, {}};
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[256];
    while (fgets(buf, sizeof buf, p))
        r.out += buf;
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace simpeer_test
