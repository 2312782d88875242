"""The comparison by which scripts/package.sh holds the arm64 package to the
amd64 one (`package.sh --compare AMD64_DEB ARM64_DEB`): the same files,
modes and bytes but the programs', programs built for ARM, and the same
control fields but Architecture and Installed-Size, Depends naming the same
packages with each architecture's own minimum versions.

Each case builds two small packages with dpkg-deb: a README, and a program
that is only an ELF header of its machine, which is all `file` reads."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(HERE, "..", ".."))
SCRIPT = os.path.join(SOURCE_DIR, "scripts", "package.sh")

X86_64, AARCH64 = 62, 183

AMD64_DEPENDS = "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12)"
# What dpkg-shlibdeps computes for the ARM programs: libgcc-s1's symbols
# begin at 4.5 there.
ARM64_DEPENDS = "libc6 (>= 2.34), libgcc-s1 (>= 4.5), libstdc++6 (>= 12)"


def elf_header(machine):
    """A 64-bit little-endian executable's ELF header, no more."""
    ident = b"\x7fELF" + bytes([2, 1, 1, 0]) + bytes(8)
    return ident + struct.pack("<HHIQQQIHHHHHH", 2, machine, 1, 0, 64, 0, 0, 64, 56, 0, 64, 0, 0)


class Compare(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vandrusk-compare-")
        self.addCleanup(shutil.rmtree, self.folder)

    def deb(self, name, arch, machine, depends, readme=b"Vandrusk\n", section="sound"):
        root = os.path.join(self.folder, name)
        os.makedirs(os.path.join(root, "DEBIAN"))
        os.makedirs(os.path.join(root, "usr", "bin"))
        os.makedirs(os.path.join(root, "usr", "share", "doc", "vandrusk"))
        with open(os.path.join(root, "usr", "bin", "vandrusk"), "wb") as f:
            f.write(elf_header(machine))
        os.chmod(os.path.join(root, "usr", "bin", "vandrusk"), 0o755)
        with open(os.path.join(root, "usr", "share", "doc", "vandrusk", "README.md"), "wb") as f:
            f.write(readme)
        control = ["Package: vandrusk", "Version: 1.0-1", "Architecture: " + arch,
                   "Maintainer: Vandrusk developers <dev@vandrusk.example>",
                   "Installed-Size: %d" % (4 if arch == "amd64" else 5),
                   "Section: " + section, "Description: a test package"]
        if depends is not None:
            control.insert(3, "Depends: " + depends)
        with open(os.path.join(root, "DEBIAN", "control"), "w") as f:
            f.write("\n".join(control) + "\n")
        deb = root + ".deb"
        done = subprocess.run(["dpkg-deb", "--root-owner-group", "--build", root, deb],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return deb

    def test_compare(self):
        # (what the arm64 package has that differs, its fields, whether the
        # two count as the same, what the output must hold)
        cases = [
            ("nothing but its versions", dict(depends=ARM64_DEPENDS), True,
             "the same files and fields"),
            ("the same Depends text", dict(depends=AMD64_DEPENDS), True,
             "the same files and fields"),
            ("a library more", dict(depends=ARM64_DEPENDS + ", libm6"), False, "+Depends:"),
            ("a library fewer", dict(depends="libc6 (>= 2.34), libgcc-s1 (>= 4.5)"), False,
             "+Depends:"),
            ("no Depends", dict(depends=None), False, "-Depends:"),
            ("another field", dict(depends=ARM64_DEPENDS, section="utils"), False,
             "+Section: utils"),
            ("another README", dict(depends=ARM64_DEPENDS, readme=b"other\n"), False,
             "README.md"),
            ("an x86-64 program", dict(depends=ARM64_DEPENDS, machine=X86_64), False,
             "not an ARM program"),
        ]
        amd64 = self.deb("amd64", "amd64", X86_64, AMD64_DEPENDS)
        for n, (what, fields, same, said) in enumerate(cases):
            with self.subTest(arm64_has=what):
                fields = dict(fields)
                machine = fields.pop("machine", AARCH64)
                arm64 = self.deb("arm64-%d" % n, "arm64", machine, **fields)
                done = subprocess.run([SCRIPT, "--compare", amd64, arm64], capture_output=True,
                                      text=True, timeout=60)
                self.assertEqual(done.returncode == 0, same, done.stdout + done.stderr)
                self.assertIn(said, done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
