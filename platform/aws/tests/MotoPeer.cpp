#include "MotoPeer.h"

#include "simpeer/owner.h"
#include <w32/listener.h>
#include <w32/testing.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace awstest {

bool MotoPeer::start()
{
    std::string program = w32::testing::findProgram("moto_server");
    if (program.empty()) {
        m_error = "no moto_server (python3 package moto[server])";
        return false;
    }
    // A port that was free a moment ago may be taken before the server binds
    // it (the server then ends): another port, a few times.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = w32::testing::freeLoopbackPort();
        std::string port = std::to_string(m_port);
        m_pid = fork();
        if (m_pid == 0) {
            // The child leads a new group whose id is its pid, which lets stop() signal the
            // launcher and its descendants without hitting the test program.
            setpgid(0, 0);
            // Silences the server's output; if the device cannot be opened, the server still runs
            // and writes to the test's own streams.
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            execl(program.c_str(), program.c_str(), "-H", "127.0.0.1", "-p", port.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and buffered output
            // copied from the test program; the parent then sees an ended child and tries again.
            _exit(127);
        }
        setpgid(m_pid, m_pid); // as the child does, so that the test below sees its group at once
        simpeer::end_with_this_process(m_pid); // the group ends with the test program, however it ends
        bool ended = false;
        // 1200 polls with 100 ms between them make up the 120 s named in the message below.
        for (int i = 0; i < 1200 && !ended; ++i) {
            // Ready when the server's own group holds the listener, not when
            // anything accepts on the port.
            if (w32::testing::listensOnLoopback(m_pid, m_port)) {
                simpeer::tell_listening(m_pid);
                return true;
            }
            int status = 0;
            // Without blocking, collects a child that has ended. Its pid may be reused from then
            // on, so m_pid is reset and stop() cannot signal a stranger.
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_error = "moto_server ended before it listened";
                ended = true;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        // A server that is alive but silent is not retried: five waits of 120 s would stall the
        // tests for ten minutes.
        if (!ended) {
            m_error = "moto_server did not listen within 120 s";
            stop();
            return false;
        }
    }
    // Five servers ended early; m_error still holds the reason of the last one.
    m_port = 0;
    return false;
}

void MotoPeer::stop()
{
    // Skipped when nothing runs, so the destructor may follow an explicit stop(). The wait has no
    // time limit: it returns once the launcher has ended.
    if (m_pid > 0) {
        kill(-m_pid, SIGTERM); // the group: the launcher and the server it starts
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
    m_port = 0;
}

MotoPeer* SharedMoto(std::string* why)
{
    static MotoPeer peer;
    // Runs once, so a failed start is remembered and later calls report the same reason instead of
    // trying again. The static peer's destructor stops the server at exit.
    static const bool started = peer.start();
    if (!started && why)
        *why = peer.error();
    return started ? &peer : nullptr;
}

Instance StoppedInstance(const MotoPeer& moto, const std::string& name, std::string* why)
{
    aws::EC2Client ec2(MotoPeer::credentials(), moto.config());
    // Gives each failing step the same form, "step: code message", and the empty Instance that
    // tells the caller of the failure.
    auto failed = [&](const char* step, const aws::Error& error) {
        if (why)
            *why = std::string(step) + ": " + error.GetExceptionName() + " " + error.GetMessage();
        return Instance{};
    };
    const auto images = ec2.Query("DescribeImages", {{"Owner.1", "amazon"}});
    if (!images.IsSuccess())
        return failed("DescribeImages", images.GetError());
    const auto* image = images.GetResult().find("imagesSet/item/imageId");
    // The call succeeded but listed nothing, so an error is made up here with status 0 and no
    // code.
    if (!image)
        return failed("DescribeImages", aws::Error{0, "", "no image"});
    const auto run = ec2.Query("RunInstances", {{"ImageId", image->text},
                                                {"MinCount", "1"},
                                                {"MaxCount", "1"},
                                                {"TagSpecification.1.ResourceType", "instance"},
                                                {"TagSpecification.1.Tag.1.Key", "Name"},
                                                {"TagSpecification.1.Tag.1.Value", name}});
    if (!run.IsSuccess())
        return failed("RunInstances", run.GetError());
    const std::string id = run.GetResult().find("instancesSet/item/instanceId")->text;
    if (const auto stop = ec2.Query("StopInstances", {{"InstanceId.1", id}}); !stop.IsSuccess())
        return failed("StopInstances", stop.GetError());
    const auto described = ec2.Query("DescribeInstances", {{"InstanceId.1", id}});
    if (!described.IsSuccess())
        return failed("DescribeInstances", described.GetError());
    // The path takes the first entry at each level, here the first block device of the instance
    // just described by its id.
    const auto* volume =
        described.GetResult().find("reservationSet/item/instancesSet/item/blockDeviceMapping/item/ebs/volumeId");
    if (!volume)
        return failed("DescribeInstances", aws::Error{0, "", "no root volume"});
    return Instance{id, volume->text};
}

} // namespace awstest
