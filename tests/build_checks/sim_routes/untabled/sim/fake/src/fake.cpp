// A fake that makes a server and gives it no routes.
#include "httpfake/server.h"

struct Fake {
    httpfake::Server m_server{false};
};
