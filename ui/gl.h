// The one place that pulls in the OpenGL headers (GLEW first, as it must come before GLFW).
#pragma once

#include <GL/glew.h> // IWYU pragma: export
