// The vim25 client of the ESXi session.
#include "dux/platforms/vim25/VimBindingProxy.h"

#include "VimService.nsmap"

namespace {

// 268435456 bytes, which still fits a 32-bit size_t.
constexpr size_t kMaxReplyBytes = 256u * 1024u * 1024u;
constexpr unsigned short kMaxDepth = 64;
constexpr size_t kMaxItems = 1000000;

} // namespace

VimBindingProxy::VimBindingProxy(struct soap* soap, const char* endpoint)
    : VimServiceProxy(soap), endpoint_(endpoint ? endpoint : "")
{
    // Set here and not through the base constructor, because endpoint_ is constructed after the
    // base. The pointer stays good as long as endpoint_ is neither changed nor destroyed.
    soap_endpoint = endpoint_.c_str();
    soap_set_namespaces(soap, namespaces);
}

VimBindingProxy::~VimBindingProxy() = default;

int VimBindingProxy::WaitForUpdatesWithOptions(_ns1__WaitForUpdatesEx* request, int maxWaitSeconds, int receiveSeconds,
                                               _ns1__WaitForUpdatesExResponse& response)
{
    // The options and the wait value live on this stack frame, so the request may point at them
    // only during the call; the caller's pointer is put back before returning, whatever the
    // status.
    ns1__WaitOptions options;
    int wait = maxWaitSeconds;
    ns1__WaitOptions* given = request->options;
    if (maxWaitSeconds > 0) {
        // Copying first keeps the caller's other option, maxObjectUpdates, and leaves the caller's
        // own object unchanged.
        if (given)
            options = *given;
        options.maxWaitSeconds = &wait;
        request->options = &options;
    }
    // gSOAP reads a positive time-out as seconds and a negative one as microseconds.
    if (receiveSeconds > 0)
        soap->recv_timeout = receiveSeconds;
    int status = WaitForUpdatesEx(request, response);
    request->options = given;
    return status;
}

void VimBindingProxy::limitReplies(struct soap* soap)
{
    soap->recv_maxlength = kMaxReplyBytes;
    soap->maxlevel = kMaxDepth;
    soap->maxoccurs = kMaxItems;
}

struct soap* vim25_new_context(int connectSeconds)
{
    // Texts travel as UTF-8 both ways, as the host speaks them.
    struct soap* soap = soap_new1(SOAP_IO_KEEPALIVE | SOAP_C_UTFSTRING);
    if (!soap)
        return nullptr;
    soap_set_namespaces(soap, namespaces);
    VimBindingProxy::limitReplies(soap);
    soap->connect_timeout = connectSeconds;
    return soap;
}
