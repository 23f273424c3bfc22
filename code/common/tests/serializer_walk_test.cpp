// Reading a document level by level, each level under the path of the one
// above it, as stored filters and layouts are read: a level costs the same at
// any depth (the allocations are counted; this program replaces operator
// new), and a walk that starts where the last one left off still sees every
// change made to the document between the two.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "conditions/Conditions.h"
#include "serializer/Serializer.h"

#include <w32/testing.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WALK_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define WALK_TEST_SANITIZED 1
#endif

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

// Allocations made while f runs.
template <typename F> long allocations(F&& f)
{
    g_allocations = 0;
    g_counting = true;
    f();
    g_counting = false;
    return g_allocations;
}

} // namespace

#ifndef WALK_TEST_SANITIZED
void* operator new(std::size_t size)
{
    if (g_counting)
        ++g_allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

using tarnix::conditions::BoolCondition;
using tarnix::conditions::ConditionOperand;
using tarnix::conditions::NotCondition;
using tarnix::conditions::RestoreCondition;
using tarnix::serializer::Serializer;

struct TempDir : w32::testing::TempDir {
    TempDir() : w32::testing::TempDir("serializer-walk-test") { }
};

#ifdef WALK_TEST_SANITIZED
#define SKIP_WHEN_NOT_COUNTED() GTEST_SKIP() << "allocations are not counted under the address sanitizer"
#else
#define SKIP_WHEN_NOT_COUNTED() (void)0
#endif

// Element names longer than a short string holds, so that every component
// a walk parses costs an allocation.
const std::string kName = "a_long_element_name";

TEST(SerializerWalk, ALevelCostsTheSameAtAnyDepth)
{
    SKIP_WHEN_NOT_COUNTED();
    constexpr int kDepth = 400;
    TempDir dir;
    std::string text = "<doc>";
    for (int k = 1; k <= kDepth; ++k)
        text += "<" + kName + " v=\"" + std::to_string(k) + "\">";
    for (int k = 1; k <= kDepth; ++k)
        text += "</" + kName + ">";
    text += "</doc>";
    w32::testing::writeFile(dir.file("deep.xml"), text);
    Serializer s("doc");
    ASSERT_TRUE(s.load(dir.file("deep.xml")));

    std::string prefix;
    prefix.reserve(kDepth * (kName.size() + 1) + 8);
    int wrong = 0;
    const long made = allocations([&] {
        for (int k = 1; k <= kDepth; ++k) {
            prefix += "." + kName;
            int v = -1;
            s.restore(prefix + ".v", &v, -1);
            wrong += v != k;
        }
    });
    EXPECT_EQ(wrong, 0);
    // Walking every path from the root parses all its components: about
    // kDepth * kDepth allocations.
    EXPECT_LT(made, 16L * kDepth) << "allocations for " << kDepth << " levels";
}

TEST(SerializerWalk, ADeepFilterIsReadAndStoredLevelByLevel)
{
    SKIP_WHEN_NOT_COUNTED();
    // As deep as a document may nest, as the fuzz seed deep_filter.xml.
    constexpr int kDepth = Serializer::kMaxDepth - 5;
    ConditionOperand* tree = new BoolCondition(true);
    for (int k = 0; k < kDepth; ++k)
        tree = new NotCondition(tree);
    std::unique_ptr<ConditionOperand> stored(tree);
    Serializer s("ostrevi2");
    s.store("filter", *stored);

    std::unique_ptr<ConditionOperand> restored;
    const long made = allocations([&] {
        RestoreCondition restore;
        s.restore("filter", restore);
        restored.reset(restore.getCondition());
        s.store("filter_copy", *restored);
    });
    ASSERT_TRUE(restored);
    KVX_MSG m{};
    EXPECT_EQ(restored->evaluate(&m), kDepth % 2 == 0);
    int depth = 0;
    for (ConditionOperand* c = restored.get(); auto* n = dynamic_cast<NotCondition*>(c); c = n->getLeftCondition())
        ++depth;
    EXPECT_EQ(depth, kDepth);
    EXPECT_LT(made, 40L * kDepth) << "allocations for " << kDepth << " levels";
}

// Each row: the paths walked before the change, the change, and what a read
// after it must give.
TEST(SerializerWalk, ChangesBetweenWalksAreSeen)
{
    TempDir dir;
    w32::testing::writeFile(dir.file("other.xml"), "<doc><a><b x=\"other\"/></a></doc>");

    Serializer s("doc");
    auto read = [&](const std::string& path) {
        std::string v;
        s.restore(path, &v, "none");
        return v;
    };

    s.store("a.b.x", std::string("first"));
    EXPECT_EQ(read("a.b.x"), "first");
    EXPECT_TRUE(s.remove("a.b", true));
    EXPECT_EQ(read("a.b.x"), "none") << "a removed element is not walked into";

    s.store("a.b.x", std::string("again"));
    EXPECT_EQ(read("a.b.x"), "again");
    ASSERT_TRUE(s.load(dir.file("other.xml")));
    EXPECT_EQ(read("a.b.x"), "other") << "a loaded document replaces the walked one";

    s.store("v.item[0].x", std::string("kept"));
    EXPECT_EQ(read("v.item[0].x"), "kept");
    s.store("v.item", std::vector<std::string>{"1", "2"});
    EXPECT_EQ(read("v.item[0].x"), "none") << "children replaced by a list are new elements";
    EXPECT_EQ(read("v.item[1]"), "2");

    // Paths that share text but not components.
    s.store("n1.x", std::string("one"));
    s.store("n10.x", std::string("ten"));
    EXPECT_EQ(read("n1.x"), "one");
    EXPECT_EQ(read("n10.x"), "ten");
    EXPECT_EQ(read("n1.x"), "one");
    s.store("ab.x", std::string("ab"));
    s.store("a.x", std::string("a"));
    EXPECT_EQ(read("ab.x"), "ab");
    EXPECT_EQ(read("a.x"), "a");

    // Empty components are ignored, whatever the walk before.
    s.store("p.q.r", std::string("pqr"));
    EXPECT_EQ(read("p.q.r"), "pqr");
    EXPECT_EQ(read("p..q.r"), "pqr");
    EXPECT_EQ(read(".p.q.r"), "pqr");
    EXPECT_EQ(read("p.q.r."), "pqr");
    s.store("p.q", std::string("pq"));
    EXPECT_EQ(read("p.q."), "pq");
    EXPECT_EQ(read("p.q.r"), "pqr");
    EXPECT_EQ(read("p.q"), "pq");

    // A refused path after a walked one gives its default.
    EXPECT_EQ(read("p.q.r"), "pqr");
    EXPECT_EQ(read("p.q[x].r"), "none");
    EXPECT_EQ(read("p.q.1r"), "none");
}

} // namespace
