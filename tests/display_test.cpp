// The display that windowed tests run on: it works, and it offers no GLX, so
// that no program started on it loads the software OpenGL driver (whose
// start visits every processor of the machine, also those a run was not
// given).
#include <X11/Xlib.h>

#include <gtest/gtest.h>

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
