"""Builds the wheel's extension, fcsfilter._core, with the project's own
CMake build: the sources of the filter, the host and the extension are
listed there (python/CMakeLists.txt), and nowhere here. The version is the
CMake project's.

Environment: FCSFILTER_BUILD_DIR, the folder for the CMake build and
setuptools' files (default: build-wheel/ at the top of the tree);
CMAKE_BUILD_PARALLEL_LEVEL, the number of compile jobs.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
BUILD = pathlib.Path(os.environ.get("FCSFILTER_BUILD_DIR") or ROOT / "build-wheel").resolve()
BUILD.mkdir(parents=True, exist_ok=True)


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(fcsfilter VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    """Configures the project for the running interpreter, builds the
    extension's target alone and puts the module where setuptools packs it."""

    def build_extension(self, ext):
        cmake_dir = BUILD / ("cmake-py%d.%d" % sys.version_info[:2])
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(cmake_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DFCS_BUILD_TESTS=OFF", "-DFCS_BUILD_TOOLS=OFF", "-DFCS_BUILD_BENCH=OFF",
            "-DPython3_EXECUTABLE=" + sys.executable,
        ]
        if shutil.which("ninja") and not (cmake_dir / "Makefile").exists():
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(cmake_dir), "--target", "fcsfilter_python"],
                       check=True)
        built = sorted((cmake_dir / "python" / "fcsfilter").glob("_core.*"))
        if len(built) != 1:
            raise RuntimeError("the CMake build made no single extension: %s" % built)
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    packages=["fcsfilter"],
    # The interface of the extension, for type checkers.
    package_data={"fcsfilter": ["py.typed", "*.pyi"]},
    license_files=["LICENSE"],
    ext_modules=[Extension("fcsfilter._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(BUILD / "setuptools")},
             "egg_info": {"egg_base": str(BUILD)}},
)
