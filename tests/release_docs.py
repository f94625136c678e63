"""What the release check's tests take from the release folder that the
release command made and from docs/release.md: the check line and the tag
step as a person is given them, and the release's record and version."""

import os
import re

from pasted import PROMPT, Terminal

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RELEASE = os.path.join(SOURCE, "build", "release-files")
with open(os.path.join(SOURCE, "docs", "release.md"), encoding="utf-8") as docs:
    DOCS = docs.read()
CHECK_LINE = re.search(r"## Checking a release\n.*?```\n(.*?)```", DOCS, re.S)[1].strip()
TAG_LINES = re.search(r"The last step of a release is its tag.*?```\n(.*?)```", DOCS, re.S)[1]
RECORD = next(name for name in os.listdir(RELEASE) if name.endswith(".buildinfo"))
VERSION = re.fullmatch(r"pairswap-(.+)\.buildinfo", RECORD)[1]


def tag_as_docs_say(maker):
    """The documented tag step for this release, pasted into an interactive
    dash in the clone MAKER, as a maintainer pastes it: a line that fails
    does not stop the ones after it. Returns the status of its last line and
    what the screen showed."""
    terminal = Terminal(["dash", "-i"], 120, bracketed=False, folder=maker,
                        environment={**os.environ, "PS1": PROMPT.decode(), "TERM": "dumb"})
    status, _, shown = terminal.paste(TAG_LINES.replace("1.0.0", VERSION), "the tag step")
    terminal.close("the tag step")
    return status, shown
