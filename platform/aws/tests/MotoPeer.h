// moto_server, the cloud emulator, started on a free port of 127.0.0.1 for one test program.
#pragma once
#include "aws/aws.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace awstest {

class MotoPeer {
public:
    MotoPeer() = default;
    ~MotoPeer() { stop(); }
    MotoPeer(const MotoPeer&) = delete;
    MotoPeer& operator=(const MotoPeer&) = delete;

    // False (with the reason in error()) when moto_server is missing or does not answer.
    bool start();
    void stop();
    uint16_t port() const { return m_port; }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    const std::string& error() const { return m_error; }
    // For the clients with which a test sets up and looks at the emulator itself: us-east-1 at
    // the emulator, and its test keys.
    aws::ClientConfiguration config() const
    {
        aws::ClientConfiguration c;
        c.region = "us-east-1";
        c.endpointOverride = endpoint();
        return c;
    }
    static aws::Credentials credentials() { return aws::Credentials{"testing", "testing"}; }

private:
    pid_t m_pid = -1;
    uint16_t m_port = 0;
    std::string m_error;
};

// The one moto_server of a test program, started at the first call and stopped at exit; null
// (with the reason in *why) when it cannot run.
MotoPeer* SharedMoto(std::string* why);

// A stopped instance of the emulator's first image, tagged Name=name: its id
// and its root volume's id; both empty, with the step and the service's
// words in *why, when a step fails.
struct Instance {
    std::string id, rootVolume;
};
Instance StoppedInstance(const MotoPeer& moto, const std::string& name, std::string* why);

} // namespace awstest
