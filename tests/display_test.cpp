// The display that windowed tests run on: it works, and it offers no GLX, so
// that no program started on it loads the software OpenGL driver (whose
// start visits every processor of the machine, also those a run was not
// given); the toolkit on it draws no animations and no blinking cursor.
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <gtest/gtest.h>
#include <w32/display.h>

#include <cstdlib>

TEST(TestDisplay, OpensAndOffersNoGlx)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    int opcode = 0, event = 0, error = 0;
    EXPECT_FALSE(XQueryExtension(display, "GLX", &opcode, &event, &error));
    EXPECT_TRUE(XQueryExtension(display, "XTEST", &opcode, &event, &error)); // the tests' pointer and keys
    XCloseDisplay(display);
}

// Animations and a blinking cursor would draw the windows again and again
// while nothing that a test looks at changes.
// The toolkit is the one the windowed programs load (their libraries link
// it); no header of it comes into this test.
TEST(TestDisplay, TheToolkitDrawsNoAnimationsNorABlinkingCursor)
{
    void* toolkit = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(toolkit, nullptr) << dlerror();
    using InitFn = int (*)(int*, char***);
    using SettingsFn = void* (*)();
    using GetFn = void (*)(void*, const char*, ...);
    const auto init = reinterpret_cast<InitFn>(dlsym(toolkit, "gtk_init_check"));
    const auto settings = reinterpret_cast<SettingsFn>(dlsym(toolkit, "gtk_settings_get_default"));
    const auto get = reinterpret_cast<GetFn>(dlsym(toolkit, "g_object_get"));
    ASSERT_TRUE(init && settings && get);
    ASSERT_TRUE(init(nullptr, nullptr));
    int animations = 1, blink = 1; // gboolean
    get(settings(), "gtk-enable-animations", &animations, "gtk-cursor-blink", &blink, nullptr);
    EXPECT_FALSE(animations);
    EXPECT_FALSE(blink);
}

// A window of another program that closes while a test walks the screen: the
// query of it fails on the kit's connection, and the test's process lives
// (Xlib's default handler would end it). Errors on a connection that is not
// the kit's still reach the handler that was there before.
TEST(TestDisplay, AWindowGoneWhileWalkedFailsItsQueryOnly)
{
    Display* other = XOpenDisplay(nullptr); // stands for the program whose window closes
    ASSERT_NE(other, nullptr);
    const Window gone = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(other, gone);
    XSync(other, False);

    static int elsewhere = 0;
    const XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent*) {
        ++elsewhere;
        return 0;
    });
    {
        w32::testing::display::Connection walk;
        ASSERT_TRUE(walk);
        XWindowAttributes attributes;
        EXPECT_EQ(XGetWindowAttributes(walk.get(), gone, &attributes), 0);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        EXPECT_EQ(XQueryTree(walk.get(), gone, &root, &parent, &children, &n), 0);
        EXPECT_EQ(elsewhere, 0);

        XGetWindowAttributes(other, gone, &attributes);
        EXPECT_EQ(elsewhere, 1); // another connection's error went on to the handler before
    }
    XSetErrorHandler(before);
    XCloseDisplay(other);
}
