// A fake that answers from an if-ladder behind a fallback handler.
#include "httpfake/server.h"

struct Fake {
    httpfake::Server m_http;
    Fake()
    {
        m_http.routes({});
        m_http.fallback([](const httpfake::Request& r) {
            if (r.method == "GET" && r.target == "/items")
                return httpfake::json(200, "[]");
            return httpfake::json(404, "{}");
        });
    }
};
