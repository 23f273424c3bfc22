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
int Poll(struct soap*) { return SOAP_EOF; }  // never reuse a connection: each call opens anew

ns1__ManagedObjectReference* Mor(struct soap* soap, const char* type, const char* value)
{
    auto* mor = soap_new_ns1__ManagedObjectReference(soap);
    mor->type = type;
    mor->__item = value;
    return mor;
}

}  // namespace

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
        auto next = [&] {
            soap_destroy(soap);
            soap_end(soap);
        };
        {
            _ns1__RetrieveServiceContent request;
            request._USCOREthis = Mor(soap, "ServiceInstance", "ServiceInstance");
            _ns1__RetrieveServiceContentResponse response;
            proxy.RetrieveServiceContent(&request, response);
        }
        next();
        {
            _ns1__Login request;
            request._USCOREthis = Mor(soap, "SessionManager", "ha-sessionmgr");
            request.userName = "root";
            request.password = "secret";
            _ns1__LoginResponse response;
            proxy.Login(&request, response);
        }
        next();
        {
            _ns1__RetrievePropertiesEx request;
            request._USCOREthis = Mor(soap, "PropertyCollector", "ha-property-collector");
            _ns1__RetrievePropertiesExResponse response;
            proxy.RetrievePropertiesEx(&request, response);
        }
        next();
        {
            _ns1__WaitForUpdatesEx request;
            request._USCOREthis = Mor(soap, "PropertyCollector", "ha-property-collector");
            _ns1__WaitForUpdatesExResponse response;
            proxy.WaitForUpdatesWithOptions(&request, 1, 1, response);
        }
        next();
        {
            _ns1__QueryConfigTarget request;
            request._USCOREthis = Mor(soap, "EnvironmentBrowser", "ha-env-browser");
            _ns1__QueryConfigTargetResponse response;
            proxy.QueryConfigTarget(&request, response);
        }
        next();
        {
            _ns1__QueryConfigOption request;
            request._USCOREthis = Mor(soap, "EnvironmentBrowser", "ha-env-browser");
            _ns1__QueryConfigOptionResponse response;
            proxy.QueryConfigOption(&request, response);
        }
        next();
        {
            _ns1__SearchDatastore_USCORETask request;
            request._USCOREthis = Mor(soap, "HostDatastoreBrowser", "ha-host-datastorebrowser");
            request.datastorePath = "[datastore1] vm";
            _ns1__SearchDatastore_USCORETaskResponse response;
            proxy.SearchDatastore_USCORETask(&request, response);
        }
        next();
    }
    soap_free(soap);
    return 0;
}
