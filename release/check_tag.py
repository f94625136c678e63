"""The release's tag, and the check's own clone of the user's, in which
the tagged commit is checked out: the user's clone is only read.
"""

import contextlib
import os
import re
import subprocess

from check_report import CannotJudge, shown


def git(tree, *arguments, check=True):
    # A GIT_DIR or GIT_WORK_TREE of the user's would turn -C elsewhere; a
    # fetch asks no one for a password, on the terminal or through ssh.
    environment = {**{key: value for key, value in os.environ.items()
                      if not key.startswith("GIT_")},
                   "GIT_TERMINAL_PROMPT": "0", "GIT_SSH_COMMAND": "ssh -o BatchMode=yes"}
    done = subprocess.run(["git", "-C", tree, *arguments], capture_output=True, text=True,
                          env=environment, stdin=subprocess.DEVNULL)
    if check and done.returncode != 0:
        raise CannotJudge(f"git {' '.join(arguments[:2])} in {shown(tree)} failed: "
                          f"{git_said(done)}")
    return done


def git_said(done):
    """What git said of its failure, in a line: its fatal error, or its
    last line."""
    lines = [line.strip() for line in done.stderr.splitlines() if line.strip()]
    fatal = [line[len("fatal: "):] for line in lines if line.startswith("fatal: ")]
    return (fatal or lines or ["no word from git"])[0 if fatal else -1]


def own_clone(clone, work):
    """The check's own clone of CLONE, with no checkout: --shared reads the
    clone's objects where they are, and writes nothing into it."""
    probed = git(clone, "rev-parse", "--git-dir", check=False)
    if probed.returncode != 0:
        said = git_said(probed)
        raise CannotJudge(f"{shown(clone)} is not a clone of pairswap that git reads here "
                          f"({said}); give one with --clone")
    tree = os.path.join(work, "pairswap")
    git(clone, "clone", "--quiet", "--shared", "--no-checkout", "--no-tags", ".", tree)
    return tree


def find_tag(clone, tree, version):
    """Step 5: (the commit that the tag v{VERSION} names, where it was
    found). The clone's own tag decides; where it has none, the tag is
    fetched by its name from the clone's origin into TREE."""
    tag = f"v{version}"
    ref = f"refs/tags/{tag}"
    # The exact ref, never a revision that git would read from the name.
    if git(clone, "check-ref-format", ref, check=False).returncode != 0:
        raise CannotJudge(f"{shown(tag)} is not a name a tag can have")
    if git(clone, "show-ref", "--verify", "--quiet", ref, check=False).returncode == 0:
        where, source = f"in {shown(clone)}", clone
    else:
        url = git(clone, "remote", "get-url", "origin", check=False)
        if url.returncode != 0:
            raise CannotJudge(f"the release is not tagged: {shown(clone)} has no tag {tag}, "
                              "and no remote origin to fetch it from")
        url = local_url(clone, url.stdout.strip())
        listed = git(tree, "ls-remote", "--", url, ref, check=False)
        if listed.returncode != 0:
            raise CannotJudge(f"{shown(clone)} has no tag {tag}, and its origin {shown(url)} "
                              f"cannot be asked: {git_said(listed)}")
        # ls-remote matches the tail of a name too (refs/pull/1/refs/tags/...).
        if not any(line.split("\t")[-1] == ref for line in listed.stdout.splitlines()):
            raise CannotJudge(f"the release is not tagged: no tag {tag} in {shown(clone)} "
                              f"nor in its origin {shown(url)}")
        git(tree, "fetch", "--quiet", "--no-tags", "--", url, f"+{ref}:{ref}")
        where, source = f"fetched by name from the origin of {shown(clone)}, {shown(url)}", tree
    peeled = git(source, "rev-parse", "--verify", "--quiet", "--end-of-options",
                 f"{ref}^{{commit}}", check=False)
    if peeled.returncode != 0:
        raise CannotJudge(f"the tag {tag} ({where}) names no commit")
    return tag, peeled.stdout.strip(), where


def local_url(clone, url):
    """URL, the origin of CLONE, as git would read it there: a path that is
    not absolute is taken from the clone's top folder (or its git folder,
    where it is bare), not from the check's own clone."""
    if re.match(r"[A-Za-z][A-Za-z0-9+.-]*://", url) or re.match(r"[^/]*:", url) \
            or os.path.isabs(url):
        return url
    top = git(clone, "rev-parse", "--show-toplevel", check=False)
    if top.returncode != 0 or not top.stdout.strip():
        top = git(clone, "rev-parse", "--absolute-git-dir")
    return os.path.normpath(os.path.join(top.stdout.strip(), url))


def whole_checkout(tree, commit):
    """Checks COMMIT out in TREE, refusing a clone that lacks some of its
    files (a partial clone), and makes TREE a clone that needs no other."""
    listed = git(tree, "rev-list", "--objects", "--no-walk", "--missing=print", commit,
                 check=False)
    if listed.returncode != 0 or any(line.startswith("?") for line in listed.stdout.split("\n")):
        raise CannotJudge("the clone lacks some of the files of the commit (a partial clone, "
                          "made with --filter?): give a complete clone of pairswap")
    git(tree, "-c", "advice.detachedHead=false", "checkout", "--quiet", "--detach", commit)
    # The rebuild sees this tree alone: the objects it borrowed from the
    # user's clone are copied into it, and borrowed no more.
    # (A clone of a shallow clone borrows nothing: git copies instead.)
    git(tree, "repack", "-a", "-d", "-q")
    with contextlib.suppress(FileNotFoundError):
        os.remove(os.path.join(tree, ".git", "objects", "info", "alternates"))
