"""Every script example of README.md, docs/ and examples/ runs with the real binary and does
what its directives expect (docs/README.md gives the convention), so a wrong example fails CI.
Also: no script example hides from the runner in an untagged block, and the runner itself
catches a wrong example."""

import os
import re
import unittest

import docexamples
from docexamples import Example, all_examples, run_example


PARTS = 4  # the examples run in as many CTest tests, side by side


class ExampleShare:
    """Runs every PARTS-th example from PART on; the classes below cover them all."""

    PART = 0

    def test_every_example_runs_as_its_directives_expect(self):
        examples = all_examples()
        self.assertGreater(len(examples), 20, "the runner finds the examples")
        for example in examples[self.PART::PARTS]:
            with self.subTest(example=example.name()):
                outcome = run_example(example)
                self.assertEqual(outcome.faults, [], "%s\n%s" % (example.name(), outcome.detail))


class EveryExample(ExampleShare, unittest.TestCase):
    PART = 0


class EveryExample2(ExampleShare, unittest.TestCase):
    PART = 1


class EveryExample3(ExampleShare, unittest.TestCase):
    PART = 2


class EveryExample4(ExampleShare, unittest.TestCase):
    PART = 3


class NoHiddenExample(unittest.TestCase):
    def test_no_script_example_is_left_untagged(self):
        groups = set(docexamples.help_commands())
        script_line = re.compile(r"^\s*([A-Za-z0-9]+)\.[A-Za-z0-9]+([ \t].*)?$")
        docs = [os.path.join(docexamples.ROOT, "README.md")]
        folder = os.path.join(docexamples.ROOT, "docs")
        docs += [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n.endswith(".md")]
        untagged = []
        for path in docs:
            with open(path, encoding="utf-8") as f:
                lines = f.read().split("\n")
            in_fence, tag, previous = None, "", ""
            for number, line in enumerate(lines, 1):
                fence = re.match(r"^\s*(```+|~~~+)\s*(\S*)", line)
                if in_fence is None:
                    if fence:
                        in_fence, tag = fence.group(1), fence.group(2)
                        continue
                    # An indented block: four blanks, after a blank line or another such line.
                    code = line.startswith("    ") and (previous.strip() == "" or
                                                        previous.startswith("    "))
                    previous = line
                else:
                    if line.strip().startswith(in_fence):
                        in_fence = None
                        continue
                    code = tag != "orx"
                match = script_line.match(line)
                if code and match and match.group(1).lower() in groups:
                    untagged.append("%s:%d: %s" % (os.path.relpath(path, docexamples.ROOT),
                                                   number, line.strip()))
        self.assertEqual(untagged, [], "script lines outside ```orx blocks")


class TheRunnerCatchesWrongExamples(unittest.TestCase):
    CASES = (
        # (script, directives, fails)
        ("ftp.user uploader\n", {"syntax-only": "no server"}, True),
        ("sys.logtime\n", {"syntax-only": ""}, True),
        ("sys.logtime\n", {"syntax-only": "shape only"}, False),
        ("sys.goto nowhere\n", {}, True),
        ("sys.goto nowhere\n",
         {"exit": "700", "log": ["(E)[SYS]Error Message: Unable to find script label: nowhere"]},
         False),
        ("sys.goto nowhere\n", {"exit": "700", "log": ["(I)[SYS]Label found"]}, True),
        ("sys.logtime\n", {"log": ["[SYS]"], "exists": ["example.orx.log"]}, False),
        ("sys.logtime\n", {"exists": ["/srv/out/never.csv"]}, True),
        ("sys.copy /srv/in/a.csv\n",
         {"file": ["/srv/in/a.csv day one\\n"], "dir": ["/srv/out"],
          "before": ["sys.destinationpath /srv/out/"], "exists": ["/srv/out/a.csv"]}, False),
    )

    def test_each_case(self):
        for script, directives, fails in self.CASES:
            with self.subTest(script=script, directives=directives):
                outcome = run_example(Example("case", 1, script, directives))
                self.assertEqual(bool(outcome.faults), fails, outcome.faults)

    def test_a_comment_that_stands_apart_from_its_block_is_refused(self):
        path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "orvex-doc-%d.md" % os.getpid())
        with open(path, "w") as f:
            f.write("<!-- example\nexit: 700\n-->\nsome text\n\n```orx\nsys.logtime\n```\n")
        self.addCleanup(os.remove, path)
        with self.assertRaises(docexamples.DirectiveError):
            docexamples.examples_in_markdown(path, "case.md")


if __name__ == "__main__":
    unittest.main()
