"""The C interface as pip installs it: headers and a pkg-config file beside
the module. The C example is compiled against them, linked to the module's
shared object and run on the virtual camera (through the same harness the
CTest build uses, which starts the testbed)."""
import os
import pathlib
import shutil
import subprocess

import pytest

import vorla_thermal_camera as vtc

REPO = pathlib.Path(__file__).resolve().parents[2]
SITE = pathlib.Path(vtc.__file__).parent
PKGCONFIG_DIR = SITE / "vorla_thermal_camera.pkgconfig"


def _pkg_config(*args):
    env = dict(os.environ, PKG_CONFIG_PATH=str(PKGCONFIG_DIR))
    out = subprocess.run(["pkg-config", *args, "vorla_thermal_camera"], env=env,
                         capture_output=True, text=True, check=True, timeout=60)
    return out.stdout.split()


def test_public_headers_are_installed():
    include = SITE / "vorla_thermal_camera.include"
    for name, source in [("liboskel.h", "liboskel_single/include/liboskel.h"),
                         ("vorla_uvc.h", "uvc/include/vorla_uvc.h"),
                         ("vorla_export.h", "uvc/include/vorla_export.h")]:
        assert (include / name).read_bytes() == (REPO / source).read_bytes(), name


def test_pkg_config_names_the_module_shared_object():
    libs = _pkg_config("--libs")
    assert f"-l:{pathlib.Path(vtc.__file__).name}" in libs
    (libdir,) = [a[2:] for a in libs if a.startswith("-L")]
    assert pathlib.Path(libdir).resolve() == SITE.resolve()


def test_c_example_built_from_the_installed_files_streams(tmp_path):
    import vcam

    if not vcam.preload_active():
        pytest.fail("needs LD_PRELOAD=libumockdev-preload.so.0 (run scripts/test.sh)")
    vcam_lib = vcam.library_path().resolve()
    assert vcam_lib.exists(), f"needs the virtual camera library at {vcam_lib}"
    cc = shutil.which("cc")
    assert cc, "a C compiler is needed"
    warn = ["-std=c11", "-Wall", "-Wextra", "-Werror"]
    example_obj = tmp_path / "list_and_stream.o"
    subprocess.run([cc, *warn, "-Dmain=example_main", *_pkg_config("--cflags"), "-c",
                    str(REPO / "examples/c/list_and_stream.c"), "-o", str(example_obj)],
                   check=True, timeout=300)
    exe = tmp_path / "list_and_stream"
    subprocess.run([cc, *warn, "-I", str(REPO / "vcam/include"),
                    str(REPO / "tests/c_example/run_on_virtual_camera.c"), str(example_obj),
                    *_pkg_config("--libs"), str(vcam_lib), f"-Wl,-rpath,{vcam_lib.parent}",
                    "-o", str(exe)], check=True, timeout=300)
    run = subprocess.run([str(exe)], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "camera 0: 0bda:5840" in run.stdout
    assert "frame 5: 196608 bytes" in run.stdout
