"""Prints the test classes of the end-to-end modules named on the command line, one
"module module.Class" line each, for CTest to run every class as its own test so that the classes
run in parallel. A module that cannot be loaded here is printed whole ("module module"), and so
runs, and fails, as a whole."""

import sys
import unittest


def classes(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from classes(test)
        else:
            yield type(test)


def main(modules):
    loader = unittest.TestLoader()
    for module in modules:
        try:
            suite = loader.loadTestsFromName(module)
        except Exception:
            suite = None
        failed, names = suite is None, []
        for case in classes(suite or []):
            if case.__module__.startswith("unittest."):
                failed = True  # the loader's stand-in for a module it could not import
            elif case.__name__ not in names:
                names.append(case.__name__)
        for name in ([] if failed else names) or [None]:
            print(module, module if name is None else "%s.%s" % (module, name))


if __name__ == "__main__":
    main(sys.argv[1:])
