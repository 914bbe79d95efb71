#pragma once

#include <QString>

// Which OpenGL the view asks for. By default the platform's; GLIMMERDECK_OPENGL=es2, es3 or
// desktop asks for OpenGL ES 2.0, ES 3.0 or desktop OpenGL instead, where the platform offers a
// choice (X11 over EGL, Wayland): for a driver whose one kind works and the other does not.
// Takes effect as the default surface format, so it is called before the application object.
void request_opengl_from_environment();

// Why the view cannot have an OpenGL context of the default format, in what Qt and the driver
// said; empty when it can. A window holding a GL widget that cannot have a context does not
// survive its first expose, so this is asked before the view is shown.
QString opengl_unavailable_reason();
