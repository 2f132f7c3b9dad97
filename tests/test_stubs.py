"""The shipped type stubs describe exactly what the native module exports."""

import ast
import inspect
from pathlib import Path

import vortan
import vortan.vortan as native

STUB = Path(vortan.__file__).with_name("vortan.pyi")


def stub_tree():
    return ast.parse(STUB.read_text(encoding="utf-8"))


def public_names(names):
    return {n for n in names if not n.startswith("_")}


def test_stub_declares_every_public_name_and_no_other():
    declared = set()
    for node in stub_tree().body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            declared.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            declared.add(node.target.id)
    declared.discard("JsonValue")  # a typing alias of the stub only
    assert declared == public_names(dir(native))


def test_stub_methods_match_the_classes():
    for node in stub_tree().body:
        if not isinstance(node, ast.ClassDef) or node.name == "InternalError":
            continue
        cls = getattr(native, node.name)
        stub_methods = {f.name for f in node.body if isinstance(f, ast.FunctionDef)}
        runtime = {
            name
            for name, _ in inspect.getmembers(cls)
            if not name.startswith("__") or name in ("__init__", "__len__")
        }
        assert stub_methods - {"__init__"} <= runtime, node.name
        assert public_names(runtime) <= stub_methods, node.name


def test_package_reexports_the_native_module_in_registration_order():
    native_order = [n for n in vars(native) if not n.startswith("_")]
    assert vortan.__all__ == native_order
    for name in native_order:
        assert getattr(vortan, name) is getattr(native, name)
