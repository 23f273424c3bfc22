// The AWS session's readers of the services' replies: the input is split at
// "\n--\n" into replies handed out in turn by a plain HTTP front on
// 127.0.0.1, then every request is refused; a reply's first line is its
// status when it is a number (200 otherwise). The EC2 listings, the volumes
// of an instance and the export and import tasks are run over them.
#include "dux/platforms/tests/FuzzReplies.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/platforms/WrapperAWS.h"

#include "httpfake/server.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Replies {
    std::mutex lock;
    std::vector<std::string> items;
    size_t next = 0;
};

Replies& replies()
{
    static Replies r;
    return r;
}

httpfake::Response answer(const httpfake::Request&)
{
    Replies& r = replies();
    std::lock_guard<std::mutex> g(r.lock);
    httpfake::Response out;
    out.contentType = "text/xml";
    if (r.next >= r.items.size()) {
        // Past the input every request is refused, so that the waits of the
        // session end with the input.
        out.status = 400;
        out.body = "<Response><Errors><Error><Code>Exhausted</Code><Message>no more replies</Message></Error></Errors>"
                   "</Response>";
        return out;
    }
    std::string text = r.items[r.next++];
    size_t eol = text.find('\n');
    std::string first = text.substr(0, eol);
    char* end = nullptr;
    long status = std::strtol(first.c_str(), &end, 10);
    if (!first.empty() && end && *end == '\0' && status >= 100 && status <= 599) {
        out.status = int(status);
        text.erase(0, eol == std::string::npos ? text.size() : eol + 1);
    }
    out.body = text;
    return out;
}

// The front keeps every request and connection of its life: it is made
// anew every few hundred inputs.
httpfake::Server& front()
{
    static std::unique_ptr<httpfake::Server> server;
    static int inputs = 0;
    if (!server || ++inputs % 256 == 0) {
        server.reset();
        server = std::make_unique<httpfake::Server>(false);
        server->fallback(answer);
        server->start(0);
    }
    return *server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    httpfake::Server& server = front();
    {
        Replies& r = replies();
        std::lock_guard<std::mutex> g(r.lock);
        r.items = SplitReplies(data, size);
        r.next = 0;
    }
    VMConverter::testing::ManualClock clock;
    WrapperAWS aws;
    aws.setEndpoint("http://127.0.0.1:" + std::to_string(server.port()));
    aws.setClock(&clock);
    if (!aws.createEC2Client("AKID", "secret", "eu-west-1"))
        return 0;
    std::vector<WrapperAWS::InstanceInfo> instances;
    aws.describeInstances(instances);
    std::vector<std::string> names;
    aws.getSubnets(names);
    aws.getKeyPairs(names);
    aws.getSecurityGroups(names);
    aws.getRegions("AKID", "secret", names);
    if (!instances.empty()) {
        std::vector<WrapperAWS::VolumeInfo> volumes;
        aws.describeVolumes(instances.front(), instances.front().volumeIds, volumes);
    }
    aws.GetAvailabilityZoneFromSubnet("subnet-1");
    int polls = 0;
    auto cancel = [&polls] { return ++polls > 4; };
    auto report = [](int, const std::string&, int) {};
    std::vector<std::wstring> exported;
    aws.exportInstanceToS3("i-1", "bucket", cancel, report, exported);
    polls = 0;
    aws.importOsDisk("bucket", "disk.vhd", "Linux", "role", cancel, report);
    polls = 0;
    aws.importDataDisk("bucket", "disk.vhd", "role", "eu-west-1a", cancel, report);
    return 0;
}
