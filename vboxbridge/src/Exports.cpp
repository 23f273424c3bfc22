// The library's two exports; everything else stays inside it.
#include "OracleVirtualBoxWebClient.h"

extern "C" __attribute__((visibility("default"))) IOracleWebAPI* GetOracleWebAPIHandler()
{
    return new OracleVirtualBoxWebClient;
}

extern "C" __attribute__((visibility("default"))) void ReleaseOracleWebAPIHandler(IOracleWebAPI* handler)
{
    delete static_cast<OracleVirtualBoxWebClient*>(handler);
}
