#!/usr/bin/env python3
"""Renders the same templates with our engine (through template_differential_cli) and with Jinja2, and
fails when they disagree: the texts must be equal, or both renders must fail; the lists of undeclared
variables must be equal. Jinja2 is configured as our environments are (no autoescape, the final line
break dropped, lenient or strict undefined) and prints values as ours do through `finalize`.

Cases: the named templates with contexts, the enhance system template with the format overrides of the
prompt library, a table of hand-written cases, and a seeded corpus of generated templates."""
import argparse
import json
import random
import re
import subprocess
import sys

import jinja2
import jinja2.meta


def read_named(path):
    text = open(path, encoding="utf-8").read()
    named = {}
    for name, body in re.findall(r'\{"([^"]+)",\n((?:    ".*"\n?)+)\}', text):
        raw = "".join(re.findall(r'^    "(.*)"$', body, re.M))
        named[name] = raw.encode("latin1", "backslashreplace").decode("unicode_escape").encode("latin1").decode("utf-8")
    return named


def rep(v):
    if isinstance(v, str):
        return '"' + v.replace("\\", "\\\\").replace('"', '\\"') + '"'
    return ours(v)


def ours(v):
    """Our text form of a printed value."""
    if v is None:
        return "none"
    if v is True:
        return "true"
    if v is False:
        return "false"
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, (list, tuple)):
        return "[" + ", ".join(rep(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{" + ", ".join(rep(k) + ": " + rep(x) for k, x in v.items()) + "}"
    return str(v)


def transcript(value):
    if value is None or isinstance(value, jinja2.Undefined):
        return ""
    out = []
    for item in value:
        if isinstance(item, dict):
            label, text = item.get("speaker_label", ""), item.get("text", "")
        else:
            label, text = "", ""
        out.append("[%s]\n%s\n\n" % (ours(label), ours(text)))
    return "".join(out)


def timeline(value):
    if value is None or isinstance(value, jinja2.Undefined):
        return ""
    lines = []
    current = None
    for w in value:
        speaker = w.get("speaker_label")
        if speaker is None:
            speaker = w.get("speaker")
        speaker = "Unknown Speaker" if speaker is None else ours(speaker)
        text = ours(w.get("text", ""))
        if current is None or speaker != current:
            seconds = int(max(0, w.get("start_ms", 0)) / 1000)
            lines.append("[%02d:%02d] %s:" % (seconds // 60, seconds % 60, speaker))
            current = speaker
        if text:
            lines[-1] += " " + text
    return "\n".join(lines)


def make_env(mode, named):
    env = jinja2.Environment(
        undefined=jinja2.StrictUndefined if mode == "strict" else jinja2.Undefined,
        autoescape=False,
        keep_trailing_newline=False,
        finalize=ours,
        loader=jinja2.DictLoader(named if mode == "custom" else {}),
    )
    if mode == "custom":
        env.filters["transcript"] = transcript
        env.filters["timeline"] = timeline
        env.tests["todo"] = lambda v: not isinstance(v, jinja2.Undefined) and str(v) == "dynamic"
    return env


def sorted_keys(v):
    """Contexts reach our engine through a JSON object type that keeps its members sorted by key."""
    if isinstance(v, dict):
        return {k: sorted_keys(v[k]) for k in sorted(v)}
    if isinstance(v, list):
        return [sorted_keys(x) for x in v]
    return v


def jinja_render(env, source, ctx):
    ctx = sorted_keys(ctx)
    try:
        ast = env.parse(source)
        undeclared = sorted(jinja2.meta.find_undeclared_variables(ast))
    except Exception as e:  # noqa: BLE001 - any failure counts as a failure
        return {"ok": False, "error": repr(e)}
    try:
        return {"ok": True, "text": env.from_string(source).render(**ctx), "undeclared": undeclared}
    except Exception as e:  # noqa: BLE001
        return {"ok": False, "error": repr(e), "undeclared": undeclared}


class Ours:
    def __init__(self, cli):
        self.proc = subprocess.Popen([cli], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, encoding="utf-8")

    def ask(self, request):
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())


# ---- the generated corpus ----

NAMES = ["a", "b", "l", "s", "m", "n", "missing"]


def gen_context(rnd):
    ctx = {
        "a": rnd.randint(-5, 20),
        "b": rnd.choice(["", "x", "Hello World", "a-b c", "  pad  ", "aXb"]),
        "l": [rnd.randint(-3, 9) for _ in range(rnd.randint(0, 4))],
        "s": [rnd.choice(["x", "yy", "Zed", "a b"]) for _ in range(rnd.randint(0, 3))],
        "m": {k: rnd.randint(0, 5) for k in sorted(rnd.sample(["k1", "k2", "k3"], rnd.randint(0, 3)))},
        "n": None,
    }
    return dict(sorted(ctx.items()))


def gen_expr(rnd, depth=0):
    if depth > 2 or rnd.random() < 0.3:
        return rnd.choice([
            str(rnd.randint(0, 9)), repr(rnd.choice(["x", "ab", "Q", ""])).replace("'", '"'), rnd.choice(NAMES),
            "true", "none", "[1, 2]", "l", "s", "a", "b",
        ])
    k = rnd.randint(0, 9)
    e = lambda: gen_expr(rnd, depth + 1)  # noqa: E731
    if k == 0:
        # Python's printf-style `text % values` is not offered: arithmetic runs on numbers here
        ints = lambda: rnd.choice(["a", str(rnd.randint(0, 9)), "(l | length)", "(a // 2)", "m.k1"])  # noqa: E731
        return "(%s %s %s)" % (ints(), rnd.choice(["+", "-", "*", "//", "%"]), ints())
    if k == 1:
        return "(%s %s %s)" % (e(), rnd.choice(["==", "!=", "<", ">=", "in", "not in"]), e())
    if k == 2:
        return "(%s %s %s)" % (e(), rnd.choice(["and", "or"]), e())
    if k == 3:
        return "(not %s)" % e()
    if k == 4:
        f = rnd.choice(["length", "upper", "lower", "title", "capitalize", "trim", "first", "last", "sort", "reverse | list",
                        "unique | list", "sum", "min", "max", "abs", "int", "join(',')", "default('d')",
                        "replace('a', 'b')", "list", "count", "string"])
        return "(%s | %s)" % (e(), f)
    if k == 5:
        t = rnd.choice(["defined", "undefined", "none", "odd", "even", "string", "number", "sequence", "mapping",
                        "integer", "iterable"])
        return "(%s is %s%s)" % (e(), rnd.choice(["", "not "]), t)
    if k == 6:
        return "(%s if %s else %s)" % (e(), e(), e())
    if k == 7:
        return "%s[%d]" % (rnd.choice(["l", "s", "b"]), rnd.randint(-2, 3))
    if k == 8:
        return "(%s ~ %s)" % (rnd.choice(["b", "a", '"-"']), rnd.choice(["a", "b", '"!"']))
    return "m.%s" % rnd.choice(["k1", "k2", "zz"])


def gen_block(rnd, depth=0):
    parts = []
    for _ in range(rnd.randint(1, 3)):
        k = rnd.randint(0, 6)
        ws = rnd.choice(["", "-"])
        if k <= 1 or depth > 1:
            parts.append("{{%s %s %s}}" % (ws, gen_expr(rnd), rnd.choice(["", "-"])))
        elif k == 2:
            parts.append("{%% if %s %%}%s{%% elif %s %%}%s{%% else %%}%s{%% endif %s%%}" % (
                gen_expr(rnd), gen_block(rnd, depth + 1), gen_expr(rnd), gen_block(rnd, depth + 1),
                gen_block(rnd, depth + 1), ws))
        elif k == 3:
            parts.append("{%% for x in %s %%}[{{ x }}{{ loop.index }}{%% if loop.last %%}!{%% endif %%}]%s{%% else %%}E{%% endfor %%}" % (
                rnd.choice(["l", "s", "m", "b", "missing", "range(3)"]), gen_block(rnd, depth + 1)))
        elif k == 4:
            parts.append("{%% set v = %s %%}<{{ v }}>" % gen_expr(rnd))
        elif k == 5:
            parts.append("{%% macro mm(p, q='Q') %%}({{ p }}{{ q }}){%% endmacro %%}{{ mm(%s) }}{{ mm(1, q=2) }}" % gen_expr(rnd))
        else:
            parts.append(rnd.choice([" text ", "\n", "  \n  ", "{# c #}", "line\n"]))
        parts.append(rnd.choice(["", " ", "\n", " | "]))
    return "".join(parts)


HANDWRITTEN = [
    ("{% for k, v in m.items() %}{{ k }}={{ v }}{{ ', ' if not loop.last }}{% endfor %}", {"m": {"a": 1, "b": 2}}),
    ("{{ l | select('odd') | list }} {{ l | reject('odd') | list }} {{ u | map(attribute='n') | list }}",
     {"l": [1, 2, 3], "u": [{"n": 1}, {"n": "x"}]}),
    ("{{ u | selectattr('n', 'string') | list | length }}|{{ m | dictsort }}|{{ l | batch(2) | list }}",
     {"u": [{"n": 1}, {"n": "x"}], "m": {"b": 1, "a": 2}, "l": [1, 2, 3]}),
    ("{{ 'a,b,,c'.split(',') }}|{{ ' a  b '.split() }}|{{ 'abc'.startswith('a') }}|{{ 'x y'.title() }}|{{ 'abc'.replace('b', '') }}", {}),
    ("{{ m.get('a') }}|{{ m.get('z', 5) }}|{{ m.keys() | list }}|{{ m.values() | list }}", {"m": {"a": 1}}),
    ("{% set x %}captured {{ 1 }}{% endset %}[{{ x }}]{% with y = 2 %}{{ y }}{% endwith %}", {}),
    ("{{ 7 / 2 }} {{ 2 ** 8 }} {{ -7 // 2 }} {{ -7 % 3 }} {{ 1.5 + 1 }} {{ 10 / 4 }}", {}),
    ("{{ '%s' | length }}{{ 'héllo' | length }}{{ 'héllo'[1] }}{{ 'abcdef'[1:4] }}{{ [1,2,3][::-1] }}", {}),
    ("{% for a, b in [[1, 2], [3, 4]] %}{{ a * b }}{% endfor %}{{ range(2, 9, 3) | list }}", {}),
    ("{{ x.y }}", {}),
    ("{{ x['y'] }}", {}),
    ("{% include 'nosuch' %}", {}),
    ("{{ 1 | nosuch }}", {}),
    ("{% if %}", {}),
    ("{{ n }} {{ t }} {{ f }} {{ l }} {{ m }}", {"n": None, "t": True, "f": False, "l": [1, "a"], "m": {"k": [None]}}),
    ("{{ 1e20 }} {{ 0.1 }} {{ 3.0 }} {{ 1e-7 }}", {}),
    ("{{ d | tojson }}", {"d": {"b": [1, "<x>"], "a": None}}),
    ("{{ 'x' | center(7) }}|{{ 'a\nb' | indent(2, true) }}|{{ 'one two three four' | truncate(9, leeway=0) }}", {}),
    ("{{ l | sort(attribute='k') | map(attribute='k') | list }}", {"l": [{"k": 2}, {"k": 1}]}),
    ("{{ 'dynamic' is todo }}{{ 'Dynamic' is todo }}{{ zz is todo }}", {}),
    ("{{ segs | transcript }}", {"segs": [{"speaker_label": "A", "text": "x"}, {"text": "y"}, {"speaker_label": None, "text": "z"}]}),
    ("{% if c %}{% set v = 1 %}{% endif %}{{ v }}{% for i in xs %}{{ i }}{{ other }}{% endfor %}{% macro m(p) %}{{ p }}{{ q }}{% endmacro %}", {"c": True, "xs": [1]}),
    ("{% extends 'title.user' %}", {"enhanced_note": "N"}),
]

STRICT_CASES = [
    ("{{ x }}", {}),
    ("{% if x %}1{% endif %}", {}),
    ("{{ x | default('d') }}{{ x is defined }}", {}),
    ("{{ language }} {{ current_date }}", {"language": "German", "current_date": "2026-01-01"}),
    ("Write in {{ language | upper }}.", {"language": "German", "current_date": "2026-01-01"}),
    ("{% for i in x %}{% endfor %}", {}),
    ("{{ x == 1 }}", {}),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--named", required=True)
    ap.add_argument("--seed", type=int, default=20261217)
    ap.add_argument("--count", type=int, default=1500)
    args = ap.parse_args()

    named = read_named(args.named)
    ours_cli = Ours(args.cli)
    sources = ours_cli.ask({"op": "sources"})
    envs = {"custom": make_env("custom", named), "strict": make_env("strict", named)}

    cases = []
    # the named templates, through include, with rich contexts and with none
    rich = {
        "language": "ko", "session": {"is_event": True, "title": "Q3", "started_at": "9", "ended_at": "10", "location": "HQ"},
        "participants": [{"name": "Ana", "job_title": "PM"}, {"name": "Bo"}],
        "template": {"title": "T", "description": "D", "sections": [{"title": "S1", "description": "d1"}, {"title": "S2"}]},
        "segments": [{"speaker_label": "Ana", "text": "hi"}], "enhanced_note": "N", "title": "Ti", "content": "C",
        "existing_hashtags": ["h1", "h2"], "formal_tags": ["f"], "historical_tags": [], "date": "2026", "event": "E",
        "enhancedContent": "EC", "rawContent": "RC", "words": [{"text": "w", "start_ms": 61000, "speaker_label": "A"}],
        "type": "Custom", "toolEnabled": True, "mcpTools": [{"name": "t", "description": "d", "inputSchema": "{}"}],
        "message": "M", "selectionData": {"startOffset": 1, "endOffset": 2, "text": "sel"},
        "mentionedContent": [{"type": "note", "label": "L", "content": "c"}, {"type": "human", "label": "H", "content": "h"}],
        "transcript": "tr", "raw_md": "r", "enhanced_md": "e",
    }
    for name in named:
        for ctx in ({}, rich, dict(rich, type="DalmLocal", session=False, language="")):
            cases.append(("custom", '{%% include "%s" %%}' % name, ctx))
            cases.append(("custom", "{%% extends \"%s\" %%}" % name, ctx))
    # the enhance system template and the format templates it is given
    for fmt in [sources["format"], "", "Use {{ language }} on {{ current_date }}.", "{{ zeta }}{{ alpha }}", "{% if x %}",
                "- a\n- b\n"]:
        for lang in ["English", "Korean", "German"]:
            cases.append(("strict", fmt, {"language": lang, "current_date": "2026-03-14"}))
            for default in [True, False]:
                cases.append(("strict", sources["main"], {"language": lang, "current_date": "2026-03-14",
                                                          "format_requirements": fmt.strip(), "default_format": default}))
    for source, ctx in HANDWRITTEN:
        cases.append(("custom", source, ctx))
    for source, ctx in STRICT_CASES:
        cases.append(("strict", source, ctx))
    rnd = random.Random(args.seed)
    for _ in range(args.count):
        cases.append((rnd.choice(["custom", "custom", "strict"]), gen_block(rnd), gen_context(rnd)))

    failures = 0
    for mode, source, ctx in cases:
        mine = ours_cli.ask({"mode": mode, "source": source, "ctx": ctx})
        theirs = jinja_render(envs[mode], source, ctx)
        same = mine["ok"] == theirs["ok"] and (not mine["ok"] or mine["text"] == theirs["text"])
        same_vars = "undeclared" not in mine or "undeclared" not in theirs or mine["undeclared"] == theirs["undeclared"]
        if not (same and same_vars):
            failures += 1
            if failures <= 15:
                print("MISMATCH (%s) %r\n  ctx: %s\n  ours:   %s\n  jinja2: %s\n" % (
                    mode, source, json.dumps(ctx)[:300], json.dumps(mine)[:400], json.dumps(theirs)[:400]))
    print("%d cases, %d mismatches" % (len(cases), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
