// hyperv_host: the simulated Hyper-V host as a provider host process.
//
//   hyperv_host run --model FILE [--log FILE] [--fault F]...
//
// Serves the model's host (devices/wmi.<host> of the runtime folder) until
// SIGINT or SIGTERM, or until the owner named by SIMPEER_OWNER ends
// (simpeer/owner.h); prints "ready <host>" once it serves.
#include <hypervsim/host.h>
#include "simpeer/owner.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
    std::string model, log;
    std::vector<hypervsim::Fault> faults;
    if (argc < 2 || std::string(argv[1]) != "run") {
        std::fprintf(stderr, "usage: %s run --model FILE [--log FILE] [--fault CALL[:MATCH]=CODE[*TIMES|@INDEX]]...\n",
                     argv[0]);
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s: %s wants a value\n", argv[0], a.c_str());
            return 2;
        }
        std::string v = argv[++i];
        hypervsim::Fault f;
        if (a == "--model")
            model = v;
        else if (a == "--log")
            log = v;
        else if (a == "--fault" && hypervsim::ParseFault(v, f))
            faults.push_back(f);
        else {
            std::fprintf(stderr, "%s: wrong option %s %s\n", argv[0], a.c_str(), v.c_str());
            return 2;
        }
    }
    std::ifstream in(model);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read the model %s\n", argv[0], model.c_str());
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto host = std::make_shared<hypervsim::Host>();
    std::string error;
    if (!host->load(text.str(), error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    for (const auto& f : faults)
        host->addFault(f);
    host->setLogFile(log);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Started by a test, it ends with the test program (simpeer/owner.h).
    if (!simpeer::follow_owner(error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    wmi::ProviderHost server;
    if (!server.start(host->name(), host)) {
        std::fprintf(stderr, "%s: cannot serve %s (error %u)\n", argv[0], host->name().c_str(),
                     unsigned(GetLastError()));
        return 1;
    }
    simpeer::tell_listening(getpid());
    std::printf("ready %s\n", host->name().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    server.stop();
    return 0;
}
