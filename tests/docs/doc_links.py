"""Checks of the project's documents: relative links and anchors resolve, and
every command of the README's set-up block exists."""

import os
import re
import shlex
import shutil

DOCUMENTS = ["README.md", "CHANGELOG.md", "docs"]

_FENCE = re.compile(r"^\s*(```|~~~)")
_HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
_LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
_INLINE_CODE = re.compile(r"(`+)(?:(?!\1).)+\1")
_SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def documents(root):
    """The Markdown files to check, as paths relative to root."""
    found = []
    for entry in DOCUMENTS:
        path = os.path.join(root, entry)
        if os.path.isdir(path):
            for name in sorted(os.listdir(path)):
                if name.endswith(".md"):
                    found.append(os.path.join(entry, name))
        elif os.path.exists(path):
            found.append(entry)
    return found


def prose_lines(text):
    """(line number, line) outside fenced code blocks."""
    inside = False
    for number, line in enumerate(text.split("\n"), 1):
        if _FENCE.match(line):
            inside = not inside
            continue
        if not inside:
            yield number, line


def slug(heading):
    """The anchor a Markdown renderer (GitHub's rule) gives a heading."""
    text = heading.replace("`", "").strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(text):
    seen = {}
    result = set()
    for _, line in prose_lines(text):
        match = _HEADING.match(line)
        if not match:
            continue
        base = slug(match.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        result.add(base if count == 0 else f"{base}-{count}")
    return result


def broken_links(root, relative):
    """Messages for every relative link of one document that does not resolve."""
    path = os.path.join(root, relative)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    problems = []
    for number, line in prose_lines(text):
        for target in _LINK.findall(_INLINE_CODE.sub("", line)):
            if _SCHEME.match(target):
                continue
            file_part, _, anchor = target.partition("#")
            where = f"{relative}:{number}: {target}"
            if file_part:
                resolved = os.path.normpath(os.path.join(os.path.dirname(path), file_part))
                if not os.path.exists(resolved):
                    problems.append(f"{where}: no such file")
                    continue
            else:
                resolved = path
            if anchor:
                if not resolved.endswith(".md") or not os.path.isfile(resolved):
                    problems.append(f"{where}: anchor into a file that is not Markdown")
                    continue
                with open(resolved, encoding="utf-8") as f:
                    if anchor not in anchors(f.read()):
                        problems.append(f"{where}: no heading with that anchor")
    return problems


def setup_block(readme_text):
    """The lines of the first code block under the README's set-up heading."""
    lines = readme_text.split("\n")
    start = next((i for i, l in enumerate(lines) if re.match(r"^##\s+Set-up\s*$", l)), None)
    if start is None:
        return None
    block = None
    for line in lines[start + 1:]:
        if block is None:
            if line.startswith("## "):
                return None
            if _FENCE.match(line):
                block = []
        elif _FENCE.match(line):
            return block
        else:
            block.append(line)
    return None


def script_commands(path):
    """The sub-commands a shell script's top-level case on its first argument takes."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    return set(re.findall(r"^  ([a-z][a-z-]*)\)", text, re.M))


def missing_commands(root, lines):
    """Messages for every command of the set-up block that does not exist."""
    problems = []
    for line in lines:
        words = shlex.split(line, comments=True)
        if not words:
            continue
        program = words[0]
        if "/" in program:
            path = os.path.join(root, program)
            if not (os.path.isfile(path) and os.access(path, os.X_OK)):
                problems.append(f"{line.strip()}: {program} is not an executable in the checkout")
                continue
            if len(words) > 1 and not words[1].startswith("-"):
                if words[1] not in script_commands(path):
                    problems.append(f"{line.strip()}: {program} has no command {words[1]}")
        elif shutil.which(program) is None:
            problems.append(f"{line.strip()}: {program} is not on PATH")
    return problems
