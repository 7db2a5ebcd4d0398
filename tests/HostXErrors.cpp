// Plug-in hosts install an Xlib error handler; without one, Xlib's default handler ends the
// process on the first error. A bare X server without a window manager lacks atoms such as
// WM_PROTOCOLS, which the framework names when it creates a window, so test binaries that open
// real windows install a handler the way a host does.

#include "LookTestSupport.h"

#include <X11/Xlib.h>

namespace looktest
{
namespace
{
int ignoreXError (Display*, XErrorEvent*) { return 0; }
} // namespace

void tolerateXErrorsLikeAHost()
{
    XSetErrorHandler (ignoreXError);
}
} // namespace looktest
