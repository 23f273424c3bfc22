// A fake that answers from its table.
#include "httpfake/server.h"

struct Fake {
    httpfake::Server m_http;
    Fake()
    {
        m_http.routes({{"GET", "/items/{id}", [](const httpfake::Request&) { return httpfake::json(200, "{}"); }}});
    }
};
