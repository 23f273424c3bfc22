// WrapperAWS::AttachVolume against a scripted EC2 front over HTTPS (sim/httpfake): the device
// letter, the state wait and its time-out on the test's clock, and the certificate check.
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/platforms/WrapperAWS.h"

#include "httpfake/server.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using VMConverter::testing::LogCapture;
using VMConverter::testing::ManualClock;

// Returns the value of one name in a form body, still percent-encoded, so a device comes back as
// "%2Fdev%2Fsdh". A missing name and an empty value both give "".
std::string Field(const std::string& body, const std::string& name)
{
    std::string key = name + "=";
    size_t at = 0;
    while ((at = body.find(key, at)) != std::string::npos) {
        // A match counts only at the start of the body or after '&'; otherwise it is the tail of a
        // longer name. Looking for "Device" in "RootDevice=x&Device=y" rejects the match at 4 and
        // takes the one after '&'.
        if (at == 0 || body[at - 1] == '&') {
            size_t end = body.find('&', at);
            return body.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
        }
        // Steps past the rejected match; without this find() would return the same position for
        // ever.
        at += key.size();
    }
    return "";
}

// The wrapper's requests arrive over HTTPS in answer(), which builds its reply from devices and
// state and records what was asked in actions and attachedDevice. A test sets the first two before
// a wrapper call and reads the other two after it. The mutex is held only inside answer(), so the
// test bodies touch these members between calls.
class ScriptedEc2 : public ::testing::Test {
protected:
    void SetUp() override
    {
        VMConverter::testing::LoadPhrases();
        const auto& ca = httpfake::TestCa::Get();
        if (ca.caFile.empty())
            GTEST_SKIP() << "no test CA (openssl)";
        server.fallback([this](const httpfake::Request& request) { return answer(request); });
        ASSERT_TRUE(server.start(0));
        // The port is read after start(0), where 0 leaves the choice to the system. Endpoint, CA
        // file and clock are in place before the client is created.
        wrapper.setEndpoint("127.0.0.1:" + std::to_string(server.port()), ca.caFile);
        wrapper.setClock(&clock);
        wrapper.createEC2Client("AKID", "secret", "eu-west-1");
    }
    // gtest runs this after a skip or a failed assertion in SetUp too, so stop() may meet a server
    // that was not started.
    void TearDown() override { server.stop(); }

    httpfake::Response answer(const httpfake::Request& request)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::string action = Field(request.body, "Action");
        actions.push_back(action);
        httpfake::Response response;
        response.contentType = "text/xml";
        if (action == "DescribeInstances") {
            std::string maps;
            for (const auto& d : devices)
                maps += "<item><deviceName>" + d + "</deviceName><ebs><volumeId>vol-x</volumeId></ebs></item>";
            response.body =
                "<DescribeInstancesResponse xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\"><reservationSet>"
                "<item><instancesSet><item><instanceId>i-1</instanceId><instanceState><name>" +
                state + "</name></instanceState><blockDeviceMapping>" + maps +
                "</blockDeviceMapping></item></instancesSet></item></reservationSet></DescribeInstancesResponse>";
        } else if (action == "DescribeVolumes") {
            response.body = "<DescribeVolumesResponse><volumeSet><item><volumeId>vol-1</volumeId><status>available"
                            "</status><size>8</size></item></volumeSet></DescribeVolumesResponse>";
        } else if (action == "AttachVolume") {
            attachedDevice = Field(request.body, "Device");
            // The reply names a device that no test asks for; the letter the wrapper chose is
            // taken from the request.
            response.body = "<AttachVolumeResponse><device>x</device></AttachVolumeResponse>";
        } else {
            response.status = 400;
            response.body = "<Response><Errors><Error><Code>InvalidAction</Code><Message>The action " + action +
                            " is not valid for this web service.</Message></Error></Errors></Response>";
        }
        return response;
    }

    httpfake::Server server;
    ManualClock clock;
    WrapperAWS wrapper;
    std::mutex mutex;
    std::vector<std::string> actions;
    std::vector<std::string> devices;
    std::string state = "running";
    std::string attachedDevice;
};

TEST_F(ScriptedEc2, TheFirstFreeLetterFromFToP)
{
    struct Row {
        std::vector<std::string> devices;
        const char* expected; // encoded as on the wire; "" when none is free
    } rows[] = {
        {{"/dev/sda1", "/dev/sdf", "/dev/sdg"}, "%2Fdev%2Fsdh"},
        {{"/dev/xvdf", "/dev/sda1"}, "%2Fdev%2Fsdf"}, // another naming does not block f
        {{"/dev/sd"}, "%2Fdev%2Fsdf"}, // too short to name a letter
        {{"/dev/sdf", "/dev/sdg", "/dev/sdh", "/dev/sdi", "/dev/sdj", "/dev/sdk", "/dev/sdl", "/dev/sdm", "/dev/sdn",
          "/dev/sdo", "/dev/sdp"},
         ""},
    };
    for (const auto& row : rows) {
        LogCapture log;
        devices = row.devices;
        // The last row ends without an AttachVolume request. Without the reset, attachedDevice
        // would still hold "%2Fdev%2Fsdf" from the row before.
        attachedDevice.clear();
        bool attached = wrapper.AttachVolume("i-1", "vol-1");
        EXPECT_EQ(attached, *row.expected != 0);
        EXPECT_EQ(attachedDevice, row.expected);
        if (!*row.expected) {
            EXPECT_TRUE(log.Has(
                "ERROR: WrapperAWS::AttachVolume: [AttachVolume] No available device letters for instance i-1"));
        }
    }
    EXPECT_TRUE(clock.Sleeps().empty()); // running at once, volume available at once
}

TEST_F(ScriptedEc2, AnInstanceThatStaysPendingTimesOutAfterSixtyPauses)
{
    LogCapture log;
    state = "pending";
    EXPECT_FALSE(wrapper.AttachVolume("i-1", "vol-1"));
    // 60 pauses of 5 s are 300 s on the manual clock. The 61 look-ups below are one more than the
    // pauses, as in a poll that begins and ends with a look-up.
    ASSERT_EQ(clock.Sleeps().size(), 60u);
    for (auto s : clock.Sleeps())
        EXPECT_EQ(s, std::chrono::seconds(5));
    EXPECT_TRUE(
        log.Has("ERROR: WrapperAWS::AttachVolume: [AttachVolume] Timeout reached - instance i-1 state: pending"));
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "DescribeInstances"), 61);
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "AttachVolume"), 0);
}

// answer() does not know DescribeKeyPairs and refuses it with status 400, which gives the test a
// service error whose message it can predict.
TEST_F(ScriptedEc2, ServiceMessageAndUntrustedCertificate)
{
    LogCapture log;
    std::vector<std::string> out;
    EXPECT_FALSE(wrapper.getKeyPairs(out));
    EXPECT_EQ(wrapper.getLastError(), "The action DescribeKeyPairs is not valid for this web service.");
    EXPECT_TRUE(log.Has("ERROR: WrapperAWS::getKeyPairs: DescribeKeyPairs is fail - The action DescribeKeyPairs is "
                        "not valid for this web service."));

    // Same server and keys as the fixture's wrapper, but another CA file, so the failure comes
    // from the certificate check.
    WrapperAWS untrusted;
    untrusted.setEndpoint("127.0.0.1:" + std::to_string(server.port()), httpfake::TestCa::Get().untrustedCaFile);
    untrusted.createEC2Client("AKID", "secret", "eu-west-1");
    // The refused DescribeKeyPairs above is already in the list, so the check compares sizes
    // instead of expecting an empty list.
    size_t before = actions.size();
    EXPECT_FALSE(untrusted.getKeyPairs(out));
    EXPECT_FALSE(untrusted.getLastError().empty());
    EXPECT_EQ(actions.size(), before); // nothing reached the server
}

} // namespace
