#pragma once

// The vertex shader of every quad the view draws, pictures' tiles and loading marks alike: the unit
// square's corner placed in rect (x, y, width, height) at depth, through transform; texCoord runs
// from 0 to 1 across it. GLSL 1.10 for desktop GL and GLSL ES 1.00 for OpenGL ES 2.0 and 3.x: both
// take it as it stands, without a version line.
inline constexpr const char *quad_vertex_shader = R"(
attribute vec2 corner;
uniform mat4 transform;
uniform vec4 rect;
uniform float depth;
varying vec2 texCoord;
void main() {
    texCoord = corner;
    gl_Position = transform * vec4(rect.xy + corner * rect.zw, depth, 1.0);
}
)";
