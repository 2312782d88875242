"""The layout of src/: each folder builds at most one library, and the
README's source map names every folder that builds one."""

import os
import re
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.normpath(os.path.join(HERE, "..", ".."))

ADD_LIBRARY = re.compile(r"^\s*add_library\(\s*([A-Za-z0-9_]+)", re.MULTILINE)
COMMENT = re.compile(r"#.*$", re.MULTILINE)


def libraries_by_folder():
    """{folder relative to the source tree: [library, ...]} over src/. A
    library defined once per platform, in the branches of an if(), is one."""
    found = {}
    for folder, _, names in os.walk(os.path.join(SOURCE_DIR, "src")):
        if "CMakeLists.txt" in names:
            with open(os.path.join(folder, "CMakeLists.txt")) as f:
                text = COMMENT.sub("", f.read())
            libraries = sorted(set(ADD_LIBRARY.findall(text)))
            if libraries:
                found[os.path.relpath(folder, SOURCE_DIR).replace(os.sep, "/")] = libraries
    return found


class Layout(unittest.TestCase):
    def test_one_library_per_folder(self):
        many = {folder: libs for folder, libs in libraries_by_folder().items() if len(libs) > 1}
        self.assertEqual(many, {})

    def test_source_map_names_each_library_folder(self):
        with open(os.path.join(SOURCE_DIR, "README.md")) as f:
            mapped = set(re.findall(r"^\| `([^`]+)/`", f.read(), re.MULTILINE))
        self.assertEqual(sorted(set(libraries_by_folder()) - mapped), [])


if __name__ == "__main__":
    unittest.main()
