// The bounded body of a REST reply: what it keeps, where it stops, and what
// a reply near its bound costs.
#include "support/RestClient.h"

#include <gtest/gtest.h>

namespace {

// Puts the reply through the body as the client does, in pieces of piece
// bytes; false when the body refuses it.
bool Feed(const std::shared_ptr<support::RestReplyBody>& body, size_t total, size_t piece)
{
    concurrency::streams::streambuf<std::uint8_t> buffer(body);
    std::vector<std::uint8_t> data(piece, 0x5a);
    try {
        for (size_t sent = 0; sent < total; sent += piece)
            buffer.putn_nocopy(data.data(), std::min(piece, total - sent)).get();
    } catch (const support::RestReplyTooLarge&) {
        return false;
    }
    return true;
}

// A reply just under the bound is kept whole in about its size (never
// twice it, as doubling would reach); one byte more is refused.
TEST(RestReplyBody, AReplyNearTheBoundCostsAboutItsSize)
{
    const size_t limit = (size_t(8) << 20) + 4096;
    struct Case {
        size_t total, piece;
        bool kept;
    } cases[] = {{limit, 4096, true}, {limit, 1000, true}, {limit - 1, 65536, true}, {limit + 1, 4096, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + " in " + std::to_string(c.piece));
        auto body = std::make_shared<support::RestReplyBody>(limit);
        EXPECT_EQ(Feed(body, c.total, c.piece), c.kept);
        EXPECT_LE(body->bytes.capacity(), limit);
        if (c.kept) {
            EXPECT_EQ(body->bytes.size(), c.total);
            EXPECT_EQ(body->size(), c.total);
        }
    }
}

} // namespace
