#!/usr/bin/python3 -B
"""The release check's reading of SHA256SUMS against sha256sum -c's own.

Hypothesis writes SHA256SUMS files for a folder that holds every file of a
release: lines for honest and for changed files in every form that
sha256sum writes or reads (text, binary, tagged, the BSD reversed form,
upper- and lower-case hex, blanks before the hash, a backslash before a
plain name, CR before the LF, blank and comment lines, a NUL and what
follows it after the name or the hash, a BOM at the line's start or
after its blanks), and lines that are not the release's: paths, odd
characters escaped as sha256sum escapes them, names near a release file's,
and noise. On every line that names a file of
the release, the check's verdict must be sha256sum -c's (OK, FAILED, or
improperly formatted at that line number); every other line it must refuse
with its line number.

Usage: release_check_sums_test.py   (with Hypothesis; exit 77 without it)
"""

import sys

sys.dont_write_bytecode = True  # nothing is written into the clone

import contextlib  # noqa: E402
import io  # noqa: E402
import os  # noqa: E402
import re  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402

try:
    from hypothesis import HealthCheck, given, settings, strategies as st
except ImportError:
    print("release_check_sums_test.py: Hypothesis is not installed; skipped")
    sys.exit(77)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "release"))
import check_download  # noqa: E402
import check_sums  # noqa: E402
from platforms import platforms, record_name  # noqa: E402

VERSION = "1.0.0"
NAMES = sorted([name for platform in platforms(VERSION) for name in platform.files]
               + [record_name(VERSION)])
FOLDER = tempfile.mkdtemp(prefix="pairswap-sums-")
DIGESTS = {}
for index, release_name in enumerate(NAMES):
    with open(os.path.join(FOLDER, release_name), "wb") as made:
        made.write(f"file {index}\n".encode())
    DIGESTS[release_name] = check_download.sha256(os.path.join(FOLDER, release_name))


def escaped(name):
    """NAME as sha256sum writes it: whether the line needs a backslash in
    front, and the name with \\, LF and CR escaped."""
    needs = any(c in name for c in "\\\n\r")
    return needs, name.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r")


@st.composite
def line_for(draw, name, honest):
    digest = DIGESTS.get(name, "0" * 64)
    if not honest:
        digest = draw(st.sampled_from("0123456789abcdef").filter(lambda d: d != digest[0])) \
            + digest[1:]
    if draw(st.booleans()):
        digest = digest.upper()
    backslash, written = escaped(name)
    backslash = backslash or draw(st.booleans())
    forms = ["text", "binary", "tagged", "tagged tight"]
    if written[:1] not in (" ", "*"):
        # Else the reversed form's line would be another name's text form.
        forms += ["reversed", "tab"]
    form = draw(st.sampled_from(forms))
    # sha256sum holds a line as a C string: what follows a NUL may be lost.
    nul = draw(st.sampled_from(["", "", "\0", "\0x", "\0 *)", "\0) = " + digest]))
    after_name, after_hash = (nul, "") if draw(st.booleans()) else ("", nul)
    line = {"text": f"{digest}  {written}{after_name}",
            "binary": f"{digest} *{written}{after_name}",
            "tagged": f"SHA256 ({written}{after_name}) = {digest}{after_hash}",
            "tagged tight": f"SHA256({written}{after_name})={digest}{after_hash}",
            "reversed": f"{digest} {written}{after_name}",
            "tab": f"{digest}\t{written}{after_name}"}[form]
    bom = draw(st.sampled_from(["", "", "\ufeff"]))
    blanks = draw(st.sampled_from(["", " ", "\t "]))
    before = bom + blanks if draw(st.booleans()) else blanks + bom
    return before + ("\\" if backslash else "") + line


odd_names = st.one_of(
    st.sampled_from(NAMES).flatmap(lambda name: st.sampled_from(
        [f"./{name}", f"/tmp/{name}", f"x/{name}", f"{name} ", f" {name}", f"*{name}",
         f"{name}.sha256", name.upper(), f"{name}\n", f"\\{name}", f"\ufeff{name}"])),
    st.text(alphabet="ab/\\\n\r *()=é.", min_size=1, max_size=12).filter(
        lambda name: name not in NAMES))


@st.composite
def sums_files(draw):
    """(the file's bytes, [(line number, kind, name)]), kind being "release"
    for a line that names a file of the release, and "other"."""
    named = draw(st.lists(st.sampled_from(NAMES), unique=True, max_size=len(NAMES)))
    entries = [("release", name, draw(line_for(name, draw(st.booleans())))) for name in named]
    entries += [("other", name, draw(line_for(name, True)))
                for name in draw(st.lists(odd_names, max_size=3))]
    entries += [("other", None, noise) for noise in draw(st.lists(
        st.text(alphabet="0123456789abcdef SHA()*=\t\\x\0\ufeff", max_size=80).filter(
            lambda text: text.strip(" \t") and not text.startswith("#")), max_size=2))]
    entries += [("ignored", None, text) for text in draw(st.lists(
        st.sampled_from(["", "# a comment", "#"]), max_size=2))]
    entries = draw(st.permutations(entries))
    lines, numbered = [], []
    for number, (kind, name, text) in enumerate(entries, 1):
        lines.append(text + ("\r" if draw(st.booleans()) else "") + "\n")
        numbered.append((number, kind, name))
    return "".join(lines).encode("utf-8"), numbered


def sha256sum_says(data):
    """sha256sum -c's verdicts: ({name: "OK" or "FAILED"}, {improper line
    numbers})."""
    with open(os.path.join(FOLDER, "SHA256SUMS"), "wb") as sums:
        sums.write(data)
    done = subprocess.run(["sha256sum", "-c", "-w", "SHA256SUMS"], cwd=FOLDER,
                          capture_output=True)
    verdicts = {}
    for line in done.stdout.decode("utf-8", "replace").splitlines():
        match = re.fullmatch(r"(.*): (OK|FAILED)", line)
        if match:
            verdicts[match[1]] = match[2]
    improper = {int(n) for n in re.findall(rb"SHA256SUMS: ([0-9]+): improperly formatted",
                                           done.stderr)}
    return verdicts, improper


@settings(max_examples=300, derandomize=True, deadline=None, database=None,
          suppress_health_check=[HealthCheck.too_slow])
@given(sums_files())
def test_reads_sha256sums_as_sha256sum_does(made):
    data, numbered = made
    verdicts, improper = sha256sum_says(data)
    with contextlib.redirect_stdout(io.StringIO()):
        matching, failed, refused = check_sums.check_sums(FOLDER, set(NAMES))
    refused_lines = {number for number, _ in refused}
    for number, kind, name in numbered:
        if kind == "release":
            # sha256sum may read another name there (a line of the reversed
            # form after one of the text form), or none.
            said = verdicts.get(name)
            if said is None:
                assert number in refused_lines, \
                    f"line {number}: sha256sum does not read {name} there, the check does"
                assert name in failed, f"{name}: its one line is refused, yet it is not FAILED"
            else:
                assert number not in improper and number not in refused_lines, \
                    f"line {number}: sha256sum reads it, the check does not"
                assert (name in matching) == (said == "OK"), \
                    f"{name}: sha256sum says {said}, the check " \
                    f"{'OK' if name in matching else 'FAILED'}"
        elif kind == "other":
            assert number in refused_lines, f"line {number} ({name!r}) is not refused"
        else:
            assert number not in refused_lines, f"line {number}, blank or a comment, is refused"
    # Every file of the release that no line names fails, and is named.
    named = {name for _, kind, name in numbered if kind == "release"}
    assert set(NAMES) - named <= set(failed)


if __name__ == "__main__":
    try:
        test_reads_sha256sums_as_sha256sum_does()
    finally:
        for leftover in os.listdir(FOLDER):
            os.remove(os.path.join(FOLDER, leftover))
        os.rmdir(FOLDER)
    print("release_check_sums_test.py: 300 SHA256SUMS files read as sha256sum -c reads them")
