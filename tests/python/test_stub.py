"""The type stub names what the module has, with the same signatures."""
import ast
import inspect
import pathlib

import vseg


def stub_tree():
    return ast.parse((pathlib.Path(vseg.__file__).parent / "__init__.pyi").read_text())


def test_the_stub_declares_every_public_name_and_no_other():
    declared = set()
    for node in stub_tree().body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            declared.add(node.name)
        elif isinstance(node, ast.AnnAssign) and not node.target.id.startswith("_"):
            declared.add(node.target.id)
    assert declared == set(vseg.__all__)


def test_the_classes_have_the_members_the_stub_gives_them():
    for node in stub_tree().body:
        if isinstance(node, ast.ClassDef):
            members = {item.name for item in node.body if isinstance(item, ast.FunctionDef)}
            runtime = getattr(vseg, node.name)
            for member in members:
                assert hasattr(runtime, member), f"{node.name}.{member}"
            if not issubclass(runtime, Exception):
                public = {m for m in dir(runtime) if not m.startswith("_")}
                assert public == members, node.name


def test_the_functions_take_the_stubs_keywords():
    for node in stub_tree().body:
        if isinstance(node, ast.FunctionDef):
            stubbed = [a.arg for a in node.args.args + node.args.kwonlyargs]
            # pybind11 writes the signature into the first line of the docstring.
            signature = getattr(vseg, node.name).__doc__.splitlines()[0]
            for argument in stubbed:
                assert f"{argument}:" in signature, f"{node.name}({argument})"
            assert inspect.getdoc(getattr(vseg, node.name))
