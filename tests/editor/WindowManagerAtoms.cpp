// Dialogs in these tests become real X windows under Xvfb, which runs no
// window manager. The framework looks up some window-manager atoms only if
// they already exist and then uses them unchecked, so on a bare server the
// first dialog dies of a BadAtom error. Interning them here, on a connection
// held open for the whole run (so the server does not reset), gives the
// framework the atoms a desktop session would have.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

namespace
{
class WindowManagerAtoms : public ::testing::Environment
{
public:
    void SetUp() override
    {
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS",
                                  "_NET_WORKAREA", "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS",
                                  "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG" })
            XInternAtom (display, name, False);
        XSync (display, False);
    }

    void TearDown() override
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

private:
    Display* display = nullptr;
};

[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment (new WindowManagerAtoms());
} // namespace
