"""The shipped type stub describes the runtime module: the same public names,
and for every function the same parameter names, kinds and defaults as the
signatures pybind11 writes into the docstrings."""
import ast
import pathlib
import re
import subprocess
import sys

import pytest

import vorla_thermal_camera as vtc

REPO_STUB = pathlib.Path(__file__).resolve().parents[2] / "module" / "stubs" / "vorla_thermal_camera.pyi"
INSTALLED_STUB = pathlib.Path(vtc.__file__).with_name("vorla_thermal_camera.pyi")
STUB_PACKAGE = pathlib.Path(vtc.__file__).with_name("vorla_thermal_camera-stubs") / "__init__.pyi"
EXAMPLES = sorted((REPO_STUB.parents[2] / "examples").glob("*.py"))


def _stub_tree(path):
    return ast.parse(path.read_text(encoding="utf-8"), filename=str(path))


def _stub_params(fn):
    """(name, positional_only, default source or None) for each parameter."""
    a = fn.args
    positional = a.posonlyargs + a.args
    defaults = [None] * (len(positional) - len(a.defaults)) + [ast.unparse(d) for d in a.defaults]
    only = len(a.posonlyargs)
    return [(p.arg, i < only, d) for i, (p, d) in enumerate(zip(positional, defaults))]


def _split_params(text):
    """Splits a docstring parameter list at top-level commas."""
    parts, depth, cur = [], 0, ""
    for ch in text:
        if ch in "([":
            depth += 1
        elif ch in ")]":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        parts.append(cur.strip())
    return parts


def _runtime_params(name, obj):
    """Parameters from the first docstring line 'name(a: T = d, ...) -> R'.
    pybind11 names unnamed arguments argN; they can only be passed by
    position."""
    first = obj.__doc__.splitlines()[0]
    m = re.match(re.escape(name) + r"\((.*)\) -> ", first)
    assert m, first
    params = []
    for part in _split_params(m.group(1)):
        pname, _, rest = part.partition(":")
        default = rest.split(" = ", 1)[1] if " = " in rest else None
        pname = pname.strip()
        params.append((pname, bool(re.fullmatch(r"arg\d+", pname)), default))
    return params


def _runtime_functions(owner):
    out = {}
    for key, value in vars(owner).items():
        if isinstance(value, staticmethod):
            value = value.__func__
        doc = getattr(value, "__doc__", None) or ""
        if callable(value) and doc.startswith(key + "("):
            out[key] = value
    return out


def _stub_functions(body):
    return {n.name: n for n in body if isinstance(n, ast.FunctionDef)}


def _compare(owner_name, runtime, stub, is_method):
    assert set(stub) == set(runtime), owner_name
    for name, fn in runtime.items():
        got = _stub_params(stub[name])
        want = _runtime_params(name, fn)
        if is_method:
            # self is always passed by position; whether the stub marks it
            # positional-only is not a difference.
            assert got[0][0] == want[0][0] == "self", f"{owner_name}.{name}"
            got, want = got[1:], want[1:]
        assert got == want, f"{owner_name}.{name}"


def test_stub_is_installed_beside_the_module():
    assert INSTALLED_STUB.is_file()
    assert INSTALLED_STUB.read_bytes() == REPO_STUB.read_bytes()


def test_stub_package_is_installed_for_type_checkers():
    assert STUB_PACKAGE.read_bytes() == REPO_STUB.read_bytes()


def test_examples_pass_mypy_strict_against_the_installed_module(tmp_path):
    assert EXAMPLES
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary",
         "--cache-dir", str(tmp_path / "cache"), *map(str, EXAMPLES)],
        capture_output=True, text=True, timeout=300, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_stub_has_the_modules_public_names():
    tree = _stub_tree(REPO_STUB)
    stub_names = {n.name for n in tree.body if isinstance(n, (ast.ClassDef, ast.FunctionDef))}
    runtime_names = {n for n in dir(vtc) if not n.startswith("_")}
    assert stub_names == runtime_names


def test_module_function_signatures_match():
    tree = _stub_tree(REPO_STUB)
    _compare("vorla_thermal_camera", _runtime_functions(vtc), _stub_functions(tree.body), False)


@pytest.mark.parametrize("cls_name", ["ThermalCamera", "TemperatureProcessor"])
def test_class_signatures_match(cls_name):
    tree = _stub_tree(REPO_STUB)
    (cls,) = [n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == cls_name]
    stub = _stub_functions(cls.body)
    runtime = _runtime_functions(getattr(vtc, cls_name))
    _compare(cls_name, runtime, stub, cls_name == "ThermalCamera")


def test_static_methods_are_static_in_the_stub():
    tree = _stub_tree(REPO_STUB)
    (cls,) = [n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "TemperatureProcessor"]
    for fn in _stub_functions(cls.body).values():
        assert [ast.unparse(d) for d in fn.decorator_list] == ["staticmethod"], fn.name


CONTROLS = pathlib.Path(vtc.__file__).with_name("vorla_thermal_camera_controls")


def test_controls_package_is_typed_and_passes_mypy_strict(tmp_path):
    # Installed beside the module, with the marker that tells type checkers
    # to read its own annotations.
    assert (CONTROLS / "py.typed").is_file()
    import vorla_thermal_camera_controls
    assert pathlib.Path(vorla_thermal_camera_controls.__file__).parent == CONTROLS
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary",
         "--cache-dir", str(tmp_path / "cache"), "-p", "vorla_thermal_camera_controls"],
        capture_output=True, text=True, timeout=300, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


MONITOR = pathlib.Path(vtc.__file__).with_name("vorla_thermal_camera_monitor")


def test_monitor_package_is_in_the_wheel_typed_and_passes_mypy_strict(tmp_path):
    assert (MONITOR / "py.typed").is_file()
    # the page's plain files travel with the package
    assert all((MONITOR / "static" / name).is_file() for name in ("index.html", "app.js", "style.css"))
    import vorla_thermal_camera_monitor
    assert pathlib.Path(vorla_thermal_camera_monitor.__file__).parent == MONITOR
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary",
         "--cache-dir", str(tmp_path / "cache"), "-p", "vorla_thermal_camera_monitor"],
        capture_output=True, text=True, timeout=300, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
