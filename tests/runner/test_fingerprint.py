"""What the fingerprint reads off glxinfo and the X server, and when a configuration did not
get the driver it asked for."""

import pytest

from glbench.programs.fingerprint import (GLInfo, WindowInfo, driver_mismatch, gl_environment,
                                          parse_glxinfo)

GLXINFO = """name of display: :0
display: :0  screen: 0
direct rendering: Yes
Extended renderer info (GLX_MESA_query_renderer):
    Vendor: Mesa (0xffffffff)
    Device: llvmpipe (LLVM 15.0.6, 256 bits) (0xffffffff)
OpenGL vendor string: Mesa
OpenGL renderer string: llvmpipe (LLVM 15.0.6, 256 bits)
OpenGL core profile version string: 4.5 (Core Profile) Mesa 22.3.6
OpenGL version string: 4.5 (Compatibility Profile) Mesa 22.3.6
"""


def test_the_gl_strings_and_mesa_version_come_from_glxinfo():
    assert parse_glxinfo(GLXINFO) == GLInfo(
        "Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Compatibility Profile) Mesa 22.3.6",
        "22.3.6")
    assert parse_glxinfo("libGL error: failed to load driver: swrast\n") == GLInfo()


@pytest.mark.parametrize("depth,bits", [(24, (8, 8, 8)), (30, (10, 10, 10)), (16, (5, 6, 5)),
                                        (12, None)])
def test_a_window_depth_gives_its_bits_per_channel(depth, bits):
    assert WindowInfo(1440, 1440, depth).colour_bits == bits


@pytest.mark.parametrize("name,asked,renderer,warned", [
    ("default", {}, "llvmpipe (LLVM 15)", False),
    ("soft", {"GALLIUM_DRIVER": "softpipe"}, "softpipe", False),
    ("llvm", {"GALLIUM_DRIVER": "LLVMpipe"}, "llvmpipe (LLVM 15)", False),
    ("soft", {"GALLIUM_DRIVER": "softpipe"}, "llvmpipe (LLVM 15)", True),
    ("typo", {"GALLIUM_DRIVER": "sofpipe"}, None, True),
    # A configuration named after a driver but setting nothing measures what is there.
    ("softpipe", {}, "llvmpipe (LLVM 15)", True),
    ("llvmpipe", {}, "llvmpipe (LLVM 15)", False),
    ("mine", {}, "llvmpipe (LLVM 15)", False),
    ("softpipe", {"LP_NUM_THREADS": "1"}, "llvmpipe (LLVM 15)", False),
])
def test_a_driver_that_is_not_the_one_asked_for_is_said(name, asked, renderer, warned):
    said = driver_mismatch(asked, GLInfo(renderer=renderer), name)
    assert bool(said) == warned
    if warned and not asked:
        assert said == [f"the configuration {name!r} sets no variables, so it measured the "
                        f"environment as it is, whose GL is {renderer!r}, not {name}: for "
                        f"{name}, give --config {name}:GALLIUM_DRIVER={name}"]


def test_only_the_variables_that_steer_gl_are_kept():
    env = {"PATH": "/bin", "GALLIUM_DRIVER": "x", "LP_NUM_THREADS": "1", "MESA_GL_VERSION_OVERRIDE":
           "3.3", "LIBGL_ALWAYS_SOFTWARE": "1", "vblank_mode": "0", "__GL_SYNC_TO_VBLANK": "0",
           "HOME": "/root"}
    assert set(gl_environment(env)) == set(env) - {"PATH", "HOME"}
