#!/usr/bin/env python3
# How far codavel-convert --vba-syntax agrees, character by character, with a classifier of its
# own, written from the VBA language's rules and not from the engine: each character of a
# module is comment, string, keyword or other. The tool does not mark strings, so for the
# comparison string and other merge into "plain". Prints the figures per file and in total, and
# the disagreements grouped by word or pattern with one example each.
#
#   python3 scripts/vba-agreement.py [--tool PATH] [--office] FILE-OR-FOLDER...
#
# A folder means every .bas, .cls and .frm file in it. With --office, each FILE is an Office
# file: its modules are listed and extracted with the tool (without --vba-syntax, so that only
# the text is taken from it) and each is compared like a file. The tool runs with
# --tab-space 1, so that a tab is one &nbsp; and its output lines up with the input character
# by character. Standard library only.
import argparse
import html
import os
import re
import subprocess
import sys
import unicodedata
from collections import defaultdict

COMMENT, STRING, KEYWORD, OTHER = "C", "S", "K", "O"
NAMES = {COMMENT: "comment", STRING: "string", KEYWORD: "keyword", OTHER: "other", "P": "plain"}

# Reserved identifiers of the language: keywords wherever they are not a member (after . or !)
# or a named argument (before :=). Grouped as the language groups them. The language calls every
# reserved identifier a keyword, so the reserved functions (CStr, UBound, Debug ...) count as
# keywords here although the VBA editor may show some of them black; the figures then show how
# far the tool follows the language there. Attribute and the VB_ names are reserved for the
# module's attribute lines, which the editor never shows at all.
RESERVED = set(w.lower() for w in """
    Call Case Close Const Declare DefBool DefByte DefCur DefDate DefDbl DefInt DefLng DefLngLng
    DefLngPtr DefObj DefSng DefStr DefVar Dim Do Else ElseIf End EndIf Enum Erase Event Exit For
    Friend Function Get Global GoSub GoTo If Implements Let Loop LSet Next On Open Option Print
    Private Public Put RaiseEvent ReDim Resume Return RSet Seek Select Set Static Stop Sub Type
    Unlock Wend While With
    Any As ByRef ByVal Each In New Until WithEvents Optional ParamArray Preserve Spc Tab Then To
    AddressOf And Eqv Imp Is Like Mod Not Or TypeOf Xor
    Array Circle InputB LBound Scale UBound
    Boolean Byte Currency Date Double Integer Long LongLong LongPtr Single String Variant
    Abs CBool CByte CCur CDate CDbl CDec CInt CLng CLngLng CLngPtr CSng CStr CVar CVErr Debug
    DoEvents Fix Int LenB Me PSet Sgn
    True False Nothing Empty Null
    Rem
    Attribute LINEINPUT VB_Base VB_Control VB_Creatable VB_Customizable VB_Description
    VB_Exposed VB_Ext_KEY VB_GlobalNameSpace VB_HelpID VB_Invoke_Func VB_Invoke_Property
    VB_Invoke_PropertyPut VB_Invoke_PropertyPutRef VB_MemberFlags VB_Name VB_PredeclaredId
    VB_ProcData VB_TemplateDerived VB_UserMemId VB_VarDescription VB_VarHelpID
    VB_VarMemberFlags VB_VarProcData VB_VarUserMemId
    CDecl Decimal DefDec
""".split())

# Words that are keywords only inside one kind of statement. Input, Lock, Write, Shared and Len
# are reserved too, but here they count only in their statements (Open, Input #, Line Input,
# Write #, Lock #): elsewhere they are the Input and Len functions or members, and treating them
# like the file modes they name would colour every Len(s) call.
OPEN_MODES = {"input", "output", "append", "random", "binary", "access", "read", "write",
              "shared", "lock"}
CONTEXT_WORDS = OPEN_MODES | {"len", "compare", "text", "database", "base", "explicit",
                              "module", "name", "line", "lib", "alias", "ptrsafe", "step",
                              "error", "property", "object"}

# "#End If" is written as two words; it is one directive, so the blank between them counts as
# part of the keyword (an invisible difference if the tool colours the two words apart).
DIRECTIVE = re.compile(r"#(?:If|ElseIf|Else|End[ \t]+If|Const)(?![\w])", re.I)
NUMBER = re.compile(r"&[Hh][0-9A-Fa-f]+[&%^]?|&[Oo][0-7]+[&%^]?|"
                    r"(?:\d+\.?\d*|\.\d+)(?:[EeDd][+-]?\d+)?[%&^!#@]?")
LINE_BREAK = re.compile(r"\r\n|\r|\n")


def is_blank(ch):
    # Tab, space and the other Unicode spaces (the ideographic one in Japanese code).
    return ch == "\t" or unicodedata.category(ch) == "Zs"


def ends_with_continuation(line):
    # A final " _": the underscore must stand alone, after a blank, else it ends a name.
    stripped = line.rstrip(" \t")
    return stripped.endswith("_") and len(stripped) >= 2 and is_blank(stripped[-2])


class Token:
    __slots__ = ("kind", "text", "start", "end", "member", "named")

    def __init__(self, kind, text, start, end, member=False):
        self.kind, self.text, self.start, self.end = kind, text, start, end
        self.member, self.named = member, False

    @property
    def word(self):
        return self.text.lower() if self.kind == "W" else None


def physical_lines(text):
    """(start, end) of each line without its line break; a final empty line when the text
    ends with a break, so that the count matches the tool's <br> lines."""
    spans, pos = [], 0
    for m in LINE_BREAK.finditer(text):
        spans.append((pos, m.start()))
        pos = m.end()
    spans.append((pos, len(text)))
    return spans


def classify(text):
    """One class per character of text; line break characters get None."""
    cls = [None] * len(text)
    lines = physical_lines(text)
    for s, e in lines:
        for i in range(s, e):
            cls[i] = OTHER

    def comment(start, li):
        # A comment runs to the line's end and goes on over every line that ends with " _".
        s, e = lines[li]
        for i in range(start, e):
            cls[i] = COMMENT
        while ends_with_continuation(text[s:e]) and li + 1 < len(lines):
            li += 1
            s, e = lines[li]
            for i in range(s, e):
                cls[i] = COMMENT
        return li

    li = 0
    while li < len(lines):
        tokens = []
        stmt_start = True
        while True:  # the physical lines of one logical line
            s, e = lines[li]
            i = s
            continued = False
            ended_by_comment = False
            while i < e:
                c = text[i]
                prev = tokens[-1] if tokens else None
                if is_blank(c):
                    i += 1
                elif c == "'":
                    li = comment(i, li)
                    ended_by_comment = True
                    break
                elif c == '"':
                    j = i + 1
                    while j < e:
                        if text[j] == '"':
                            if j + 1 < e and text[j + 1] == '"':
                                j += 2
                                continue
                            j += 1
                            break
                        j += 1
                    for k in range(i, j):
                        cls[k] = STRING
                    tokens.append(Token("S", text[i:j], i, j))
                    stmt_start = False
                    i = j
                elif c == "[":
                    # A bracketed name is a name whatever it spells; it ends at ] or line end.
                    j = text.find("]", i, e)
                    j = e if j < 0 else j + 1
                    tokens.append(Token("N", text[i:j], i, j))
                    stmt_start = False
                    i = j
                elif c == "_" and (i == s or is_blank(text[i - 1])) and not text[i + 1:e].strip(" \t"):
                    continued = True
                    i = e
                elif c == "#" and not tokens and (m := DIRECTIVE.match(text, i, e)):
                    # The directive word and its # are one keyword; "#End If" with its blank.
                    for k in range(i, m.end()):
                        cls[k] = KEYWORD
                    tokens.append(Token("D", m.group(), i, m.end()))
                    stmt_start = False
                    i = m.end()
                elif c.isalpha():
                    j = i + 1
                    while j < e and (text[j].isalnum() or text[j] == "_"):
                        j += 1
                    member = bool(prev and prev.kind == "P" and prev.text in (".", "!"))
                    w = text[i:j]
                    if (w.lower() == "rem" and stmt_start and not member
                            and (j == e or is_blank(text[j]))):
                        li = comment(i, li)
                        ended_by_comment = True
                        break
                    tokens.append(Token("W", w, i, j, member=member))
                    # A type suffix belongs to the name; "!" before a name is a bang access.
                    if j < e and text[j] in "$%&#@^" and not (j + 1 < e and text[j + 1].isalnum()):
                        j += 1
                    elif j < e and text[j] == "!" and not (j + 1 < e and (text[j + 1].isalpha() or text[j + 1] == "[")):
                        j += 1
                    stmt_start = not member and w.lower() in ("then", "else")
                    i = j
                elif (c.isdigit() or c == "&" or (c == "." and not (prev and prev.end == i)
                                                  and i + 1 < e and text[i + 1].isdigit())) \
                        and (m := NUMBER.match(text, i, e)):
                    # A number at the very start of a logical line is a line number, and a
                    # statement follows it.
                    is_line_number = not tokens and c.isdigit()
                    tokens.append(Token("L" if is_line_number else "9", m.group(), i, m.end()))
                    stmt_start = is_line_number
                    i = m.end()
                elif c == ":":
                    if i + 1 < e and text[i + 1] == "=":
                        if prev and prev.kind == "W":
                            prev.named = True
                        tokens.append(Token("P", ":=", i, i + 2))
                        stmt_start = False
                        i += 2
                    else:
                        tokens.append(Token("P", ":", i, i + 1))
                        stmt_start = True
                        i += 1
                else:
                    tokens.append(Token("P", c, i, i + 1))
                    stmt_start = False
                    i += 1
            li += 1
            if not continued or ended_by_comment or li >= len(lines):
                break
        mark_keywords(tokens, cls)
    return cls


def statements(tokens):
    """Split a logical line's tokens into statements: at ":" and after a one-line If's Then
    or Else. A leading line number and a label are left out."""
    out, cur = [], []
    for idx, t in enumerate(tokens):
        if t.kind == "L" and idx == 0:
            continue
        if t.kind == "P" and t.text == ":":
            out.append(cur)
            cur = []
            continue
        cur.append(t)
        if t.kind == "W" and not t.member and t.word in ("then", "else"):
            out.append(cur)
            cur = []
    out.append(cur)
    return out


def mark_keywords(tokens, cls):
    for stmt in statements(tokens):
        words = [t for t in stmt if t.kind == "W" and not t.member]
        for t in stmt:
            if t.kind == "W" and keyword_here(t, stmt, words):
                for k in range(t.start, t.end):
                    cls[k] = KEYWORD


def keyword_here(t, stmt, words):
    if t.member or t.named:
        return False
    w = t.word
    if w not in CONTEXT_WORDS:
        return w in RESERVED
    first = stmt[0] if stmt else None
    lead = first.word if first is not None and first.kind == "W" and not first.member else None
    pos = stmt.index(t)
    before = [x.word for x in words if x.start < t.start]
    after = [x.word for x in words if x.start > t.start]
    prev_word = before[-1] if before else None
    next_tok = stmt[pos + 1] if pos + 1 < len(stmt) else None

    if lead == "option":
        if w in ("compare", "base", "explicit", "module"):
            return True
        if w in ("text", "database", "binary"):
            return "compare" in before
    if lead == "open" and (w in OPEN_MODES or w == "len"):
        # Open path For mode [Access ...] [lock] As [#]n [Len = size]
        if w == "len":
            return "as" in before and next_tok is not None and next_tok.text == "="
        return "for" in before and "as" not in before
    if w in ("input", "write", "lock") and t is first:
        return True  # Input #, Write #, Lock # statements
    if w == "input" and prev_word == "line" and lead == "line" and len(before) == 1:
        return True
    if w == "line":
        return t is first and after[:1] == ["input"]
    if w == "name":
        # Name old As new; "Name = x" assigns to a variable called Name.
        return t is first and "as" in after
    if w in ("lib", "alias"):
        if "declare" not in before:
            return False
        paren = next((x.start for x in stmt if x.kind == "P" and x.text == "("), None)
        return paren is None or t.start < paren
    if w == "ptrsafe":
        return prev_word == "declare"
    if w == "step":
        return lead == "for"
    if w == "error":
        if prev_word == "on" or before[-2:] == ["on", "local"]:
            return True
        # The Error statement: "Error 5"; not an assignment to a variable named Error.
        return t is first and next_tok is not None and next_tok.text not in ("=", ".", "!")
    if w == "property":
        # Only Property Get/Let/Set and End/Exit Property use the word.
        return after[:1] in (["get"], ["let"], ["set"]) or prev_word in ("end", "exit")
    if w == "object":
        # Not reserved, but used as a built-in type: a keyword where a type is named.
        return prev_word == "as"
    return False


def module_header_lines(lines_text):
    """Line indexes of an export's header: VERSION, BEGIN ... END blocks and the Attribute
    lines before the code. The VBA editor never shows these."""
    header = set()
    depth = 0
    for n, line in enumerate(lines_text):
        s = line.strip()
        word = s.split(None, 1)[0].lower() if s else ""
        if depth:
            header.add(n)
            if word == "begin":
                depth += 1
            elif s.lower() == "end":
                depth -= 1
        elif n == len(header) and word in ("version", "begin", "attribute"):
            header.add(n)
            depth = 1 if word == "begin" else 0
        else:
            break
    return header


def decode(data):
    try:
        return data.decode("utf-8"), "utf-8"
    except UnicodeDecodeError:
        return data.decode("cp1252", "surrogateescape"), "cp1252"


FONT = re.compile(r'<font color="(#[0-9A-Fa-f]{6})">')
COLOURS = {"#000080": KEYWORD, "#008000": COMMENT}


def tool_lines(out, codec):
    """The tool's output as lines of (character, class); class None for unmarked text."""
    s = out.decode(codec, "surrogateescape")
    if codec == "utf-8" and s.startswith("\ufeff"):
        s = s[1:]
    lines, stack = [[]], []
    pos = -1
    for m in re.finditer(r"<[^>]*>|&[A-Za-z]+;|&#[xX]?[0-9A-Fa-f]+;|\r\n|.", s, re.S):
        tok = m.group()
        if tok == "<br>":
            lines.append([])
            pos = m.end()
            continue
        if tok == "\r\n" and m.start() == pos:
            continue  # the line end that follows every <br>
        if tok.startswith("<") and len(tok) > 1:
            f = FONT.fullmatch(tok)
            if f:
                if f.group(1).lower() not in COLOURS:
                    raise ValueError(f"unexpected colour in the tool's output: {tok}")
                stack.append(COLOURS[f.group(1).lower()])
            elif tok == "</font>":
                stack.pop()
            else:
                raise ValueError(f"unexpected tag in the tool's output: {tok}")
            continue
        ch = "\x00nbsp" if tok == "&nbsp;" else (html.unescape(tok) if tok.startswith("&") else tok)
        lines[-1].append((ch, stack[-1] if stack else None))
    return lines


def plain(c):
    return "P" if c in (STRING, OTHER, None) else c


class Result:
    def __init__(self):
        self.total = self.differ = 0
        self.kw_union = self.kw_differ = 0
        self.cm_union = self.cm_differ = 0
        self.blank_differ = 0
        self.unaligned = []

    def add(self, mine, tool, blank):
        self.total += 1
        d = mine != tool
        self.differ += d
        self.blank_differ += d and blank
        if KEYWORD in (mine, tool):
            self.kw_union += 1
            self.kw_differ += d
        if COMMENT in (mine, tool):
            self.cm_union += 1
            self.cm_differ += d

    def merge(self, other):
        for k in ("total", "differ", "kw_union", "kw_differ", "cm_union", "cm_differ",
                  "blank_differ"):
            setattr(self, k, getattr(self, k) + getattr(other, k))
        self.unaligned += other.unaligned


def pct(a, b):
    return f"{100.0 * a / b:6.2f}%" if b else "    - "


def compare(label, text, out, codec, groups):
    """Compares one module; returns (all lines, body lines only) Results and adds its
    disagreements to groups."""
    cls = classify(text)
    spans = physical_lines(text)
    got = tool_lines(out, codec)
    lines_text = [text[s:e] for s, e in spans]
    header = module_header_lines(lines_text)
    whole, body = Result(), Result()
    if len(got) != len(spans):
        whole.unaligned.append(f"{label}: {len(spans)} input lines, {len(got)} output lines")
    for n, (s, e) in enumerate(spans):
        line = text[s:e]
        tl = got[n] if n < len(got) else []
        ok = len(tl) == len(line) and all(
            (t[0] == ch) or (t[0] == "\x00nbsp" and ch in " \t") for ch, t in zip(line, tl))
        if not ok:
            whole.unaligned.append(f"{label}:{n + 1}: the output does not spell the line")
            continue
        mine = [plain(cls[i]) for i in range(s, e)]
        tool = [plain(t[1]) for t in tl]
        for k in range(len(line)):
            blank = is_blank(line[k])
            whole.add(mine[k], tool[k], blank)
            if n not in header:
                body.add(mine[k], tool[k], blank)
        record_groups(label, n, line, mine, tool, n in header,
                      n > 0 and ends_with_continuation(lines_text[n - 1]), groups)
    return whole, body


def word_at(line, k):
    if not (line[k].isalnum() or line[k] == "_"):
        return None
    a = k
    while a > 0 and (line[a - 1].isalnum() or line[a - 1] == "_"):
        a -= 1
    b = k
    while b < len(line) and (line[b].isalnum() or line[b] == "_"):
        b += 1
    return a, b


def record_groups(label, n, line, mine, tool, in_header, after_continuation, groups):
    k = 0
    while k < len(line):
        if mine[k] == tool[k]:
            k += 1
            continue
        pair = (mine[k], tool[k])
        j = k
        while j < len(line) and (mine[j], tool[j]) == pair:
            j += 1
        run = line[k:j]
        if not run.strip():
            pattern = "blank"
        else:
            first = k + (len(run) - len(run.lstrip()))
            w = word_at(line, first)
            if w:
                name = line[w[0]:w[1]].lower()
                if run.strip() == line[w[0]:w[1]]:
                    pattern = name
                elif j <= w[1]:
                    pattern = name + " (part of the word)"
                else:
                    pattern = name + " ..."
            else:
                pattern = line[first] + " ..."
            if k == 0 and after_continuation:
                pattern += " (line after ' _')"
        if in_header:
            pattern += " [module header]"
        g = groups[(pair, pattern)]
        g["places"] += 1
        g["chars"] += j - k
        g.setdefault("examples", []).append((label, n + 1, line, k, j))
        k = j


def run_tool(tool, args, data=None):
    p = subprocess.run([tool, *args], input=data, capture_output=True)
    if p.returncode != 0:
        raise RuntimeError(f"{tool} {' '.join(args)}: {p.stderr.decode(errors='replace').strip()}")
    return p.stdout


def office_modules(tool, path):
    """(name, text bytes) of each module, the text read back from the tool's plain
    conversion: entities decoded, the comment font dropped."""
    # A tab comes back as one &nbsp; and so as a blank: no class depends on which blank it is.
    names = [ln.split("\t")[0] for ln in run_tool(tool, ["--list", path]).decode().splitlines() if ln]
    for name in names:
        out = run_tool(tool, ["--tab-space", "1", "--module", name, path])
        s = out.decode("latin-1")
        s = re.sub(r"<br>\r\n", "\r\n", s)
        s = re.sub(r"</?font[^>]*>", "", s)
        if "\t" in s or "<" in s:
            raise ValueError(f"{path} {name}: unexpected text in the plain conversion")
        s = s.replace("&nbsp;", " ")
        yield name, html.unescape(s).encode("latin-1")


def main():
    ap = argparse.ArgumentParser(
        description="Compare codavel-convert --vba-syntax with an independent VBA classifier.")
    ap.add_argument("paths", nargs="+")
    ap.add_argument("--tool", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                   "..", "build", "cli", "codavel-convert"))
    ap.add_argument("--office", action="store_true")
    ap.add_argument("--examples", type=int, default=0,
                    help="show this many more places of each group")
    a = ap.parse_args()
    tool = os.path.normpath(a.tool)

    jobs = []  # (label, text bytes, tool output bytes)
    for p in a.paths:
        if a.office:
            for name, data in office_modules(tool, p):
                out = run_tool(tool, ["--vba-syntax", "--tab-space", "1", "--module", name, p])
                jobs.append((f"{os.path.basename(p)}:{name}", data, out))
            continue
        files = [p] if not os.path.isdir(p) else sorted(
            os.path.join(p, f) for f in os.listdir(p)
            if f.lower().endswith((".bas", ".cls", ".frm")))
        for f in files:
            with open(f, "rb") as fh:
                data = fh.read()
            out = run_tool(tool, ["--vba-syntax", "--tab-space", "1", f])
            jobs.append((os.path.basename(f), data, out))

    groups = defaultdict(lambda: {"places": 0, "chars": 0})
    total, total_body = Result(), Result()
    rows = []
    for label, data, out in jobs:
        text, codec = decode(data)
        whole, body = compare(label, text, out, codec, groups)
        total.merge(whole)
        total_body.merge(body)
        rows.append((label, whole))

    width = max([32] + [len(label) for label, _ in rows])
    head = (f"{'module':{width}} {'chars':>7} {'differ':>7} {'':7} {'kw chars':>8} {'differ':>6} "
            f"{'':7} {'cmt chars':>9} {'differ':>6} {'':7}")
    print("Characters whose class differs (keyword, comment, plain = string or other)")
    print(head)

    def row(name, r):
        print(f"{name:{width}} {r.total:7} {r.differ:7} {pct(r.differ, r.total)} {r.kw_union:8} "
              f"{r.kw_differ:6} {pct(r.kw_differ, r.kw_union)} {r.cm_union:9} {r.cm_differ:6} "
              f"{pct(r.cm_differ, r.cm_union)}")

    for name, r in rows:
        row(name, r)
    row("total", total)
    row("total without export header lines", total_body)
    print(f"(kw chars / cmt chars: characters that either side calls keyword / comment; "
          f"blanks among the differing characters: {total.blank_differ})")
    for u in total.unaligned:
        print("not compared:", u)

    print(f"\nDisagreements, grouped ({len(groups)} groups; mine = this classifier):")
    order = sorted(groups.items(), key=lambda kv: (-kv[1]["chars"], kv[0][1]))
    for ((m, t), pattern), g in order:
        print(f"\n  {pattern!r}: mine {NAMES[m]}, tool {NAMES[t]} -- "
              f"{g['places']} places, {g['chars']} chars")
        for label, ln, line, k, j in g["examples"][:1 + a.examples]:
            shown = line[:k] + ">>" + line[k:j] + "<<" + line[j:]
            print(f"    {label}:{ln}: {shown.strip()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
