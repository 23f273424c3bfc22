// The vim25 client's readers of the host's SOAP replies: the input is split
// at "\n--\n" into whole HTTP replies (status line, headers, envelope) handed
// out in turn (the last one repeats) through the context's own I/O hooks, and
// the calls of a session (service content, log-on, properties, the update
// wait, the configuration queries, a datastore search) read them. The reply
// bounds of the session's contexts apply.
#include "dux/platforms/tests/FuzzReplies.h"
#include "dux/platforms/vim25/VimBindingProxy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Feed {
    std::vector<std::string> replies;
    size_t next = 0;
    std::string current;
    size_t at = 0;
};

SOAP_SOCKET Open(struct soap* soap, const char*, const char*, int)
{
    // Every call reads the next reply.
    Feed& feed = *static_cast<Feed*>(soap->user);
    feed.current = feed.replies[std::min(feed.next, feed.replies.size() - 1)];
    ++feed.next;
    feed.at = 0;
    static const int nowhere = open("/dev/null", O_RDWR | O_CLOEXEC);
    return SOAP_SOCKET(nowhere);
}

int Send(struct soap*, const char*, size_t) { return SOAP_OK; }

size_t Receive(struct soap* soap, char* buffer, size_t size)
{
    Feed& feed = *static_cast<Feed*>(soap->user);
    size_t n = std::min(size, feed.current.size() - feed.at);
    std::memcpy(buffer, feed.current.data() + feed.at, n);
    feed.at += n;
    return n;
}

int Done(struct soap*) { return SOAP_OK; }
int DoneSocket(struct soap*, SOAP_SOCKET) { return SOAP_OK; }
int Poll(struct soap*) { return SOAP_EOF; } // never reuse a connection: each call opens anew

ns1__ManagedObjectReference* Mor(struct soap* soap, const char* type, const char* value)
{
    auto* mor = soap_new_ns1__ManagedObjectReference(soap);
    mor->type = type;
    mor->__item = value;
    return mor;
}

// One call of the session: its request on the object type/value, filled in and
// sent by ask.
using Call = std::function<void(VimBindingProxy&, struct soap*)>;

template <class Request, class Response, class Ask> Call Step(const char* type, const char* value, Ask ask)
{
    return [=](VimBindingProxy& proxy, struct soap* soap) {
        Request request;
        request._USCOREthis = Mor(soap, type, value);
        Response response;
        ask(proxy, request, response);
    };
}

const Call kCalls[] = {
    Step<_ns1__RetrieveServiceContent, _ns1__RetrieveServiceContentResponse>(
        "ServiceInstance", "ServiceInstance",
        [](auto& proxy, auto& rq, auto& rs) { proxy.RetrieveServiceContent(&rq, rs); }),
    Step<_ns1__Login, _ns1__LoginResponse>("SessionManager", "ha-sessionmgr",
                                           [](auto& proxy, auto& rq, auto& rs) {
                                               rq.userName = "root";
                                               rq.password = "secret";
                                               proxy.Login(&rq, rs);
                                           }),
    Step<_ns1__RetrievePropertiesEx, _ns1__RetrievePropertiesExResponse>(
        "PropertyCollector", "ha-property-collector",
        [](auto& proxy, auto& rq, auto& rs) { proxy.RetrievePropertiesEx(&rq, rs); }),
    Step<_ns1__WaitForUpdatesEx, _ns1__WaitForUpdatesExResponse>(
        "PropertyCollector", "ha-property-collector",
        [](auto& proxy, auto& rq, auto& rs) { proxy.WaitForUpdatesWithOptions(&rq, 1, 1, rs); }),
    Step<_ns1__QueryConfigTarget, _ns1__QueryConfigTargetResponse>(
        "EnvironmentBrowser", "ha-env-browser",
        [](auto& proxy, auto& rq, auto& rs) { proxy.QueryConfigTarget(&rq, rs); }),
    Step<_ns1__QueryConfigOption, _ns1__QueryConfigOptionResponse>(
        "EnvironmentBrowser", "ha-env-browser",
        [](auto& proxy, auto& rq, auto& rs) { proxy.QueryConfigOption(&rq, rs); }),
    Step<_ns1__SearchDatastore_USCORETask, _ns1__SearchDatastore_USCORETaskResponse>(
        "HostDatastoreBrowser", "ha-host-datastorebrowser",
        [](auto& proxy, auto& rq, auto& rs) {
            rq.datastorePath = "[datastore1] vm";
            proxy.SearchDatastore_USCORETask(&rq, rs);
        }),
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Feed feed;
    feed.replies = SplitReplies(data, size);
    struct soap* soap = vim25_new_context(10);
    if (!soap)
        return 0;
    soap->user = &feed;
    soap->fopen = Open;
    soap->fsend = Send;
    soap->frecv = Receive;
    soap->fclose = Done;
    soap->fclosesocket = DoneSocket;
    soap->fpoll = Poll;
    {
        VimBindingProxy proxy(soap, "http://host/sdk");
        for (const Call& call : kCalls) {
            call(proxy, soap);
            soap_destroy(soap);
            soap_end(soap);
        }
    }
    soap_free(soap);
    return 0;
}
