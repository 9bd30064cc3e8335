#!/usr/bin/env python3
"""The help file lmx.chm: build and checks.

  helpfile.py build SOURCE_DIR WORK_DIR OUT_CHM   check the ids, compile, verify
  helpfile.py check SOURCE_DIR CHM                check the ids and a compiled file
  helpfile.py selftest SOURCE_DIR                 the checks catch what they must

The program opens lmx.chm at a context id: F1 and the Help menu on a wizard
page (the page's GetHelpContextId), WM_SHOW_HELP from the dialogs. The ids are
read from the code itself; every one needs a [MAP] entry whose [ALIAS] names a
topic of the project, and no [MAP] entry may be left that the code never uses.
The compiled file is taken apart with 7z: it must hold every topic, and its
#IVB and #STRINGS must lead every context id to its topic.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

PROJECT = "res/help/lmx.hhp"
CODE_DIRS = ("app", "uicontrol")


class HelpError(Exception):
    pass


# ---------------------------------------------------------------- the code


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def code_files(source_dir):
    for d in CODE_DIRS:
        for root, dirs, files in os.walk(os.path.join(source_dir, d)):
            dirs[:] = [x for x in dirs if x != "tests"]
            for f in sorted(files):
                if f.endswith((".cpp", ".h")):
                    yield os.path.join(root, f)


def literal(text):
    text = text.strip()
    while text.startswith("(") and text.endswith(")"):
        text = text[1:-1].strip()
    m = re.fullmatch(r"static_cast<\w+>\((.*)\)", text)
    if m:
        return literal(m.group(1))
    return int(text) if re.fullmatch(r"\d+", text) else None


def split_ternary(expr):
    """The values an expression of literals and ?: can take (None: not such an expression)."""
    expr = expr.strip()
    q = expr.find("?")
    if q < 0:
        v = literal(expr)
        return None if v is None else [v]
    c = expr.find(":", q)
    if c < 0:
        return None
    a, b = split_ternary(expr[q + 1:c]), split_ternary(expr[c + 1:])
    return None if a is None or b is None else a + b


def code_help_ids(source_dir):
    """{context id: [where]} of every id the program can pass to ShowHelp."""
    ids = {}
    unknown = []
    sources = {}
    for path in code_files(source_dir):
        with open(path, encoding="utf-8", errors="replace") as f:
            sources[os.path.relpath(path, source_dir)] = strip_comments(f.read())

    def add(value, where):
        ids.setdefault(value, []).append(where)

    def line_of(text, pos):
        return text.count("\n", 0, pos) + 1

    # Pages: GetHelpContextId bodies. A body answering a member takes the
    # constructor argument of its class; those arguments are collected below.
    forwarding_classes = []
    for name, text in sources.items():
        for m in re.finditer(r"\bGetHelpContextId\s*\(\s*\)\s*(?:const\s*)?(?:override\s*)?\{\s*return\s+([^;]+);\s*\}", text):
            where = "%s:%d" % (name, line_of(text, m.start()))
            values = split_ternary(m.group(1))
            if values is not None:
                for v in values:
                    add(v, where)
            elif re.fullmatch(r"m_\w+", m.group(1).strip()):
                owner = [c for c in re.finditer(r"\bclass\s+(\w+)", text[:m.start()])]
                if not owner:
                    unknown.append(where + ": " + m.group(0))
                else:
                    forwarding_classes.append((owner[-1].group(1), where))
            else:
                unknown.append(where + ": " + m.group(0))

    arrays = {}
    for name, text in sources.items():
        for m in re.finditer(r"\b(k\w*HelpContextIds)\s*\[[^\]]*\]\s*=\s*\{([^}]*)\}", text):
            arrays[m.group(1)] = (["%s:%d" % (name, line_of(text, m.start()))],
                                  [literal(v) for v in m.group(2).split(",") if v.strip()])
    for cls, where in forwarding_classes:
        seen = False
        for name, text in sources.items():
            for m in re.finditer(r"(?<![\w~])" + cls + r"\s*\(\s*([^,)]+)", text):
                arg = m.group(1).strip()
                if re.fullmatch(r"(?:explicit\s+)?int\s+\w+|" + cls, arg) or re.match(r"int\s", arg):
                    continue  # the declaration itself
                at = "%s:%d" % (name, line_of(text, m.start()))
                v = literal(arg)
                a = re.fullmatch(r"(\w+)\s*\[[^\]]*\]", arg)
                if v is not None:
                    add(v, at)
                    seen = True
                elif a and a.group(1) in arrays and None not in arrays[a.group(1)][1]:
                    for x in arrays[a.group(1)][1]:
                        add(x, arrays[a.group(1)][0][0])
                    seen = True
                else:
                    unknown.append(at + ": " + cls + "(" + arg)
        if not seen:
            unknown.append(where + ": no construction of " + cls + " names its help id")

    # Dialogs: the help message to the main window, directly or through ShowDialogHelp.
    for name, text in sources.items():
        for m in re.finditer(r"\b(?:::)?(?:Send|Post)Message\w*\s*\(([^;]*?)\bWM_SHOW_HELP\s*,\s*([^,]+),", text):
            where = "%s:%d" % (name, line_of(text, m.start()))
            v = literal(m.group(2))
            if v is not None:
                add(v, where)
            elif not re.fullmatch(r"static_cast<WPARAM>\(nContextId\)", m.group(2).strip()):
                unknown.append(where + ": WM_SHOW_HELP with " + m.group(2).strip())
        for m in re.finditer(r"(?<![\w:])ShowDialogHelp\s*\(([^)]*)\)", text):
            arg = m.group(1).strip()
            if re.fullmatch(r"int\s+\w+", arg):
                continue
            where = "%s:%d" % (name, line_of(text, m.start()))
            v = literal(arg)
            if v is None:
                unknown.append(where + ": ShowDialogHelp(" + arg + ")")
            else:
                add(v, where)
        for m in re.finditer(r"(?<![\w:])ShowHelp\s*\(([^;{]*?)\)\s*[;{]", text):
            arg = m.group(1).strip()
            before = text[max(0, m.start() - 20):m.start()]
            if re.fullmatch(r"int\s+\w+", arg) or re.search(r"\bINT_PTR\s+$", before):
                continue
            where = "%s:%d" % (name, line_of(text, m.start()))
            v = literal(arg)
            if v is not None:
                add(v, where)
            elif not (re.search(r"->GetHelpContextId\(\)$", arg) or arg == "static_cast<int>(wParam)"):
                unknown.append(where + ": ShowHelp(" + arg + ")")
    if unknown:
        raise HelpError("help ids this check cannot read (teach cmake/helpfile.py the new form):\n  " +
                        "\n  ".join(unknown))
    if not ids:
        raise HelpError("no help id found in the code")
    return ids


# ---------------------------------------------------------------- the project


def read_project(path):
    sections = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.split(";", 1)[0].strip() if not raw.lstrip().startswith("#") else raw.strip()
            if not line:
                continue
            m = re.fullmatch(r"\[(.+)\]", line)
            if m:
                current = sections.setdefault(m.group(1).upper(), [])
                continue
            if current is None:
                raise HelpError("%s: text before the first section: %s" % (path, line))
            current.append(line)
    files = sections.get("FILES", [])
    alias = {}
    for line in sections.get("ALIAS", []):
        key, sep, value = line.partition("=")
        if not sep:
            raise HelpError("%s: [ALIAS] line without '=': %s" % (path, line))
        alias[key.strip()] = value.strip()
    mapping = {}
    for line in sections.get("MAP", []):
        m = re.fullmatch(r"#define\s+(\w+)\s+(\d+)", line)
        if not m:
            raise HelpError("%s: [MAP] line is not '#define NAME NUMBER': %s" % (path, line))
        if int(m.group(2)) in mapping:
            raise HelpError("%s: context id %s mapped twice" % (path, m.group(2)))
        mapping[int(m.group(2))] = m.group(1)
    options = {}
    for line in sections.get("OPTIONS", []):
        key, _, value = line.partition("=")
        options[key.strip().upper()] = value.strip()
    return {"files": files, "alias": alias, "map": mapping, "options": options}


def check_project(source_dir, project_path=None):
    """The topics of every id of the code, by id; raises HelpError on a gap."""
    project_path = project_path or os.path.join(source_dir, PROJECT)
    help_dir = os.path.dirname(project_path)
    p = read_project(project_path)
    ids = code_help_ids(source_dir)
    errors = []
    topics = {}
    for i in sorted(ids):
        name = p["map"].get(i)
        if name is None:
            errors.append("context id %d (%s) has no [MAP] entry" % (i, ", ".join(ids[i])))
            continue
        topic = p["alias"].get(name)
        if topic is None:
            errors.append("context id %d: %s has no [ALIAS] entry" % (i, name))
            continue
        if topic not in p["files"]:
            errors.append("context id %d: topic %s is not in [FILES]" % (i, topic))
        topics[i] = topic
    for i, name in sorted(p["map"].items()):
        if i not in ids:
            errors.append("[MAP] entry %s %d: the code never shows that context id" % (name, i))
    for name in p["alias"]:
        if name not in p["map"].values():
            errors.append("[ALIAS] entry %s has no [MAP] number" % name)
    for f in p["files"] + [p["options"].get("CONTENTS FILE", ""), p["options"].get("DEFAULT TOPIC", "")]:
        if f and not os.path.isfile(os.path.join(help_dir, f)):
            errors.append("%s is named by the project but missing" % f)
    if not p["options"].get("DEFAULT TOPIC") in p["files"]:
        errors.append("the default topic is not in [FILES]")
    # The table of contents names every topic and nothing else.
    contents = p["options"].get("CONTENTS FILE", "")
    if contents and os.path.isfile(os.path.join(help_dir, contents)):
        with open(os.path.join(help_dir, contents), encoding="utf-8") as h:
            listed = re.findall(r'<param\s+name="Local"\s+value="([^"]+)"', h.read(), flags=re.I)
        for f in listed:
            if f not in p["files"]:
                errors.append("%s lists %s, which is not in [FILES]" % (contents, f))
        for f in p["files"]:
            if f.endswith(".htm") and f not in listed:
                errors.append("%s does not list the topic %s" % (contents, f))
    # Links between the topics stay inside the file.
    for f in p["files"]:
        if not f.endswith(".htm"):
            continue
        with open(os.path.join(help_dir, f), encoding="utf-8") as h:
            for href in re.findall(r'(?:href|src)="([^"#:]+)(?:#[^"]*)?"', h.read()):
                if href not in p["files"]:
                    errors.append("%s links to %s, which is not in [FILES]" % (f, href))
    if errors:
        raise HelpError("\n".join(errors))
    return topics, p


# ---------------------------------------------------------------- the compiled file


def extract(chm, into):
    r = subprocess.run(["7z", "x", "-y", "-o" + into, chm], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        raise HelpError("7z could not take %s apart:\n%s" % (chm, r.stdout.decode(errors="replace")))


def context_map(folder):
    """{context id: topic path} from the #IVB and #STRINGS of an extracted file."""
    try:
        ivb = open(os.path.join(folder, "#IVB"), "rb").read()
        strings = open(os.path.join(folder, "#STRINGS"), "rb").read()
    except OSError as e:
        raise HelpError("the compiled file has no context table: %s" % e)
    if len(ivb) < 4:
        raise HelpError("#IVB is too short")
    (size,) = struct.unpack_from("<I", ivb, 0)
    if size + 4 > len(ivb) or size % 8:
        raise HelpError("#IVB says %d bytes, holds %d" % (size, len(ivb) - 4))
    result = {}
    for off in range(4, 4 + size, 8):
        ctx, at = struct.unpack_from("<II", ivb, off)
        end = strings.find(b"\0", at)
        if at >= len(strings) or end < 0:
            raise HelpError("#IVB entry %d points outside #STRINGS" % ctx)
        result[ctx] = strings[at:end].decode("latin-1")
    return result


def verify_chm(chm, topics, project, help_dir=None):
    work = tempfile.mkdtemp(prefix="lmx-chm-")
    try:
        extract(chm, work)
        inside = set()
        for root, _, files in os.walk(work):
            for f in files:
                inside.add(os.path.relpath(os.path.join(root, f), work).replace(os.sep, "/"))
        errors = []
        wanted = list(project["files"]) + [project["options"].get("CONTENTS FILE")]
        for f in wanted:
            if f and f not in inside:
                errors.append("%s is missing from the compiled file" % f)
            elif f and help_dir:
                with open(os.path.join(work, f), "rb") as a, open(os.path.join(help_dir, f), "rb") as b:
                    if a.read() != b.read():
                        errors.append("%s in the compiled file differs from res/help/%s" % (f, f))
        contexts = context_map(work)
        for i, topic in sorted(topics.items()):
            got = contexts.get(i)
            if got is None:
                errors.append("context id %d is missing from the compiled file" % i)
            elif got.lstrip("/") != topic or got.lstrip("/") not in inside:
                errors.append("context id %d leads to %r, not to %s" % (i, got, topic))
        for i in contexts:
            if i not in topics:
                errors.append("the compiled file maps context id %d, which the code never shows" % i)
        if errors:
            raise HelpError(chm + ":\n" + "\n".join(errors))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def compile_chm(help_dir, project, work_dir):
    """chmcmd in a root of its own: it names a context's topic by the absolute
    path of the project's folder, so the folder is made "/" for the run."""
    chmcmd = shutil.which("chmcmd")
    if not chmcmd:
        raise HelpError("chmcmd is missing (Debian's fp-utils)")
    chmcmd = os.path.realpath(chmcmd)
    if os.path.isdir(work_dir):
        shutil.rmtree(work_dir)
    root = os.path.join(work_dir, "root")
    os.makedirs(os.path.join(root, "usr"))
    for f in project["files"] + [os.path.basename(PROJECT), project["options"]["CONTENTS FILE"]]:
        shutil.copy(os.path.join(help_dir, f), os.path.join(root, f))
    for link in ("lib", "lib64", "bin"):
        if os.path.islink("/" + link):
            os.symlink(os.readlink("/" + link), os.path.join(root, link))
    script = 'mount --rbind /usr usr && exec chroot . "$0" "$1"'
    runs = [["unshare", "--user", "--map-root-user", "--mount", "sh", "-c", script, chmcmd, "lmx.hhp"]]
    if os.geteuid() == 0:
        runs.append(["unshare", "--mount", "sh", "-c", script, chmcmd, "lmx.hhp"])
    out = b""
    for cmd in runs:
        r = subprocess.run(cmd, cwd=root, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out += r.stdout
        if r.returncode == 0 and os.path.isfile(os.path.join(root, project["options"]["COMPILED FILE"])):
            return os.path.join(root, project["options"]["COMPILED FILE"])
    raise HelpError("chmcmd failed:\n" + out.decode(errors="replace"))


# ---------------------------------------------------------------- commands


def build(source_dir, work_dir, out):
    project_path = os.path.join(source_dir, PROJECT)
    topics, project = check_project(source_dir)
    chm = compile_chm(os.path.dirname(project_path), project, work_dir)
    verify_chm(chm, topics, project, os.path.dirname(project_path))
    tmp = out + ".tmp"
    shutil.copyfile(chm, tmp)
    os.replace(tmp, out)
    shutil.rmtree(work_dir, ignore_errors=True)
    print("lmx.chm: %d topics, context ids %s" % (len(project["files"]), " ".join(str(i) for i in sorted(topics))))


def check(source_dir, chm):
    topics, project = check_project(source_dir)
    verify_chm(chm, topics, project, os.path.dirname(os.path.join(source_dir, PROJECT)))
    print("lmx.chm: every context id of the code leads to its topic: %s" %
          ", ".join("%d %s" % (i, t) for i, t in sorted(topics.items())))


def expect_failure(what, fn, needle):
    try:
        fn()
    except HelpError as e:
        if needle not in str(e):
            raise HelpError("%s: failed for another reason: %s" % (what, e))
        return
    raise HelpError("%s: the check passed" % what)


def project_contents(text):
    return re.search(r"^Contents file=(.+)$", text, re.M | re.I).group(1).strip()


def selftest(source_dir):
    """Copies of the sources and the project with one fault each."""
    tmp = tempfile.mkdtemp(prefix="lmx-helpcheck-")
    try:
        for d in CODE_DIRS + ("res",):
            shutil.copytree(os.path.join(source_dir, d), os.path.join(tmp, d),
                            ignore=shutil.ignore_patterns("tests", "*.bmp", "*.ico", "*.png"))
        project_path = os.path.join(tmp, PROJECT)
        original = open(project_path, encoding="utf-8").read()
        check_project(tmp)

        # A topic taken out of the alias map.
        name = re.search(r"^#define\s+(\w+)\s+50\s*$", original, re.M).group(1)
        open(project_path, "w", encoding="utf-8").write(re.sub(r"^" + name + r"=.*\n", "", original, flags=re.M))
        expect_failure("an id without [ALIAS]", lambda: check_project(tmp), "context id 50")
        open(project_path, "w", encoding="utf-8").write(original)

        # A topic left out of the table of contents.
        hhc = os.path.join(tmp, "res", "help", project_contents(original))
        toc = open(hhc, encoding="utf-8").read()
        open(hhc, "w", encoding="utf-8").write(re.sub(r'.*value="options\.htm".*\n', "", toc))
        expect_failure("a topic missing from the contents", lambda: check_project(tmp), "topic options.htm")
        open(hhc, "w", encoding="utf-8").write(toc)

        # A dialog with a help id nobody wrote a topic for, and one the check cannot read.
        extra = os.path.join(tmp, "app", "selftest_help.cpp")
        open(extra, "w").write("void F() { ShowDialogHelp(77); }\n")
        expect_failure("a new dialog id", lambda: check_project(tmp), "context id 77")
        open(extra, "w").write("void F(int n) { ShowHelp(n + 1); }\n")
        expect_failure("an unreadable id", lambda: check_project(tmp), "ShowHelp(n + 1)")
        os.remove(extra)

        # A page table entry changed.
        sheet = os.path.join(tmp, "uicontrol", "wizard", "wizard_sheet.cpp")
        text = open(sheet, encoding="utf-8").read()
        open(sheet, "w", encoding="utf-8").write(re.sub(r"(kHelpContextIds\[[^\]]*\]\s*=\s*\{)15,", r"\g<1>19,", text))
        expect_failure("a changed page id", lambda: check_project(tmp), "context id 19")
        open(sheet, "w", encoding="utf-8").write(text)

        # The compiled file: a topic missing, a context id leading elsewhere.
        topics, project = check_project(tmp)
        fake = os.path.join(tmp, "fake")
        os.makedirs(fake)
        for f in project["files"][1:]:
            open(os.path.join(fake, f), "w").write("x")
        strings = b"\0" + b"\0".join(b"/" + topics[i].encode() for i in sorted(topics)) + b"\0"
        offsets, at = [], 1
        for i in sorted(topics):
            offsets.append((i, at))
            at += len(topics[i]) + 2
        wrong = dict(offsets)
        first = sorted(topics)[0]
        wrong[first] = offsets[1][1]
        ivb = b"".join(struct.pack("<II", i, wrong[i]) for i in sorted(topics))
        open(os.path.join(fake, "#IVB"), "wb").write(struct.pack("<I", len(ivb)) + ivb)
        open(os.path.join(fake, "#STRINGS"), "wb").write(strings)
        open(os.path.join(fake, project["options"]["CONTENTS FILE"]), "w").write("x")
        chm = os.path.join(tmp, "fake.7z")
        subprocess.run(["7z", "a", "-bd", chm, "*"], cwd=fake, check=True, stdout=subprocess.DEVNULL)
        expect_failure("a topic missing from the file", lambda: verify_chm(chm, topics, project),
                       project["files"][0] + " is missing")
        expect_failure("a context leading elsewhere", lambda: verify_chm(chm, topics, project),
                       "context id %d leads to" % first)

        # chmcmd run in the project's own folder names each context's topic by
        # that folder's absolute path: such a file must not pass.
        plain = os.path.join(tmp, "plain")
        shutil.copytree(os.path.join(tmp, "res", "help"), plain)
        subprocess.run([shutil.which("chmcmd"), "lmx.hhp"], cwd=plain, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        expect_failure("contexts naming the build folder",
                       lambda: verify_chm(os.path.join(plain, "lmx.chm"), topics, project),
                       "leads to '" + plain)
        print("helpfile selftest: 8 faults caught")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main(argv):
    try:
        if len(argv) == 5 and argv[1] == "build":
            build(argv[2], argv[3], argv[4])
        elif len(argv) == 4 and argv[1] == "check":
            check(argv[2], argv[3])
        elif len(argv) == 3 and argv[1] == "selftest":
            selftest(argv[2])
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except HelpError as e:
        print("help file: " + str(e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
