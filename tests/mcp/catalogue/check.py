#!/usr/bin/python3
# Everything kivo-mcp serves an AI app in file mode keeps its word, read from
# the running program (so a text added later is checked too): the
# instructions, every tool's description and the descriptions in its input
# schema, the 26 worked examples the cookbook prints, the recipes song_recipe
# writes, and the answer of every tool this check runs.
#  - a tool a text calls ("3. measure {…}", "then compose_song with…") is one
#    tools/list offers;
#  - every snake_case word is a tool, an edit op, a schema member or value, a
#    recipe id or a key or value of an answer, so a misspelt or invented tool
#    is caught;
#  - every JSON example of a description and every step of a worked example
#    validates against its tool's input schema (Debian's python3-jsonschema);
#  - every worked example runs without a tool error, each in a fresh kivo-mcp
#    on a new song or a fixture song holding the tracks, sections and
#    references it names, a proposal accepted where the example says the
#    person accepts it; the two made on a reference run whole, on a generated
#    MIDI theme and a hummed tune.
# Run with the General MIDI bank, as measure and check hear a song; skipped
# (77) where that bank or the validator is missing.
#   tests/mcp/catalogue/check.py KIVO_MCP SCRATCH_DIR
import json
import os
import re
import shutil
import subprocess
import sys

BANK = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
program, scratch = sys.argv[1], sys.argv[2]
if not os.path.exists(BANK):
    print(f"skipped: no General MIDI bank at {BANK}")
    sys.exit(77)
try:
    import jsonschema
except ImportError:
    print("skipped: python3-jsonschema is not installed")
    sys.exit(77)

shutil.rmtree(scratch, ignore_errors=True)
os.makedirs(scratch)
failures = []


def fail(message):
    failures.append(message)
    print(f"FAILED: {message}")


class Mcp:
    """One kivo-mcp in file mode, a request a line."""

    def __init__(self, song):
        self.process = subprocess.Popen(
            [program, "--quiet", "--soundfont", BANK, "--new", song],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.serial = 0
        self.answers = []  # (tool, text) of every call
        self.init = self.request("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                                "clientInfo": {"name": "catalogue", "version": "1"}})

    def request(self, method, params=None):
        self.serial += 1
        line = {"jsonrpc": "2.0", "id": self.serial, "method": method, "params": params or {}}
        self.process.stdin.write(json.dumps(line) + "\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def call(self, tool, args):
        result = self.request("tools/call", {"name": tool, "arguments": args})["result"]
        text = "\n".join(c.get("text", "") for c in result.get("content", []))
        self.answers.append((tool, text))
        return bool(result.get("isError")), text

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=600)


# --- What file mode serves -----------------------------------------------------

served = []  # (where, text)
mcp = Mcp(os.path.join(scratch, "served.kivo"))
served.append(("instructions", mcp.init["result"].get("instructions", "")))
tools = mcp.request("tools/list")["result"]["tools"]
offered = {t["name"]: t for t in tools}
members, values, ops = set(), set(), set()


def walk(schema, where):
    if isinstance(schema, dict):
        for key, value in schema.items():
            if key == "description" and isinstance(value, str):
                served.append((where, value))
            elif key == "properties" and isinstance(value, dict):
                members.update(value)
                for name, sub in value.items():
                    walk(sub, f"{where}.{name}")
                continue
            elif key == "enum" and isinstance(value, list):
                values.update(v for v in value if isinstance(v, str))
            elif key == "const" and isinstance(value, str):
                values.add(value)
            walk(value, where)
    elif isinstance(schema, list):
        for value in schema:
            walk(value, where)


for tool in tools:
    served.append((tool["name"], tool["description"]))
    walk(tool["inputSchema"], tool["name"])
    if tool["name"] == "edit":
        for alternative in json.dumps(tool["inputSchema"]) and tool["inputSchema"]["properties"]["ops"]["items"].get("anyOf", []):
            ops.update(alternative["properties"]["op"].get("enum", []))
if not ops:
    fail("the edit tool's schema lists no ops")

# The cookbook: its list (asked with no job) names every example.
error, listing = mcp.call("cookbook", {})
if not error:
    fail(f"cookbook with no job is not an error: {listing[:200]}")
example_ids = re.findall(r"(?:: |, )([a-z0-9-]+) \(", listing)
if len(example_ids) != 26:
    fail(f"the cookbook lists {len(example_ids)} examples, not 26: {listing[:300]}")
cookbook = {}
for job in example_ids:
    error, text = mcp.call("cookbook", {"job": job})
    if error:
        fail(f"cookbook {job}: {text[:300]}")
    cookbook[job] = text
    served.append((f"cookbook {job}", text))

# The recipes: the list, then each one whole.
error, text = mcp.call("song_recipe", {})
recipe_ids = [r["id"] for r in json.loads(text)["recipes"]] if not error else []
if len(recipe_ids) != 32:
    fail(f"song_recipe lists {len(recipe_ids)} recipes")
for recipe in recipe_ids:
    error, text = mcp.call("song_recipe", {"id": recipe})
    if error:
        fail(f"song_recipe {recipe}: {text[:300]}")
mcp.call("list_proposals", {})
mcp.close()
served_answers = list(mcp.answers)

# --- The worked examples, as printed -------------------------------------------

STEP = re.compile(r"^(\d+)\. ([a-z_]+) (\{.*\})$")
ACCEPT = "   (the person accepts the proposal)"
REFERENCE = re.compile(r"^   \(the person keeps (.+) with the song as a reference")


def steps_of(text):
    """The printed steps: ("call", tool, input), ("accept",) or ("reference", name)."""
    steps = []
    for line in text.split("\n"):
        m = STEP.match(line)
        if m:
            steps.append(("call", m.group(2), json.loads(m.group(3))))
        elif line == ACCEPT:
            steps.append(("accept",))
        elif REFERENCE.match(line):
            steps.append(("reference", REFERENCE.match(line).group(1)))
    return steps


checks = []  # (where, schema, instance)
for job, text in cookbook.items():
    steps = steps_of(text)
    if not any(s[0] == "call" for s in steps):
        fail(f"cookbook {job} prints no step")
    for n, step in enumerate(steps, 1):
        if step[0] != "call":
            continue
        tool = step[1]
        if tool not in offered:
            fail(f"cookbook {job} step {n} calls {tool}, which tools/list does not offer")
            continue
        checks.append((f"cookbook {job} step {n} {tool}", offered[tool]["inputSchema"], step[2]))


# JSON objects written into a text, each after the word before it.
def json_examples(text):
    found = []
    decoder = json.JSONDecoder()
    at = 0
    while (at := text.find("{", at)) >= 0:
        try:
            value, end = decoder.raw_decode(text, at)
        except ValueError:
            at += 1
            continue
        before = re.search(r"([a-z_]+)\s*$", text[:at])
        found.append((before.group(1) if before else "", value))
        at = end
    return found


for where, text in served:
    if where.startswith("cookbook"):
        continue
    tool = where.split(".")[0]
    for before, value in json_examples(text):
        if not isinstance(value, dict):
            continue
        if "op" in value:
            continue  # an edit op: the in-process examples test applies it
        if "." in where:
            continue  # a field's value: checked there too
        if before in offered:
            checks.append((f"{where}: {before} {json.dumps(value)}", offered[before]["inputSchema"], value))
        elif before in ("example", "or", "then", "and", "") and tool in offered:
            checks.append((f"{where}: {json.dumps(value)}", offered[tool]["inputSchema"], value))
        elif re.fullmatch(r"[a-z]+_[a-z_]+", before):
            fail(f"{where}: the example {json.dumps(value)} is for {before}, which tools/list does not offer")

for where, schema, instance in checks:
    for error in jsonschema.Draft202012Validator(schema).iter_errors(instance):
        fail(f"{where}: {json.dumps(instance)[:200]}: {error.message[:300]}")
if len(checks) < 100:
    fail(f"only {len(checks)} examples were validated")

# --- The worked examples made on a new song, run ------------------------------

NEW_SONG = "made on an empty song"
ran = 0
for job, text in cookbook.items():
    if NEW_SONG not in text.split("\n")[1]:
        continue
    song = Mcp(os.path.join(scratch, f"{job}.kivo"))
    for n, step in enumerate(steps_of(text), 1):
        if step[0] == "accept":
            error, listed = song.call("list_proposals", {})
            live = [p for p in json.loads(listed).get("proposals", []) if p["state"] == "live"]
            if not live:
                fail(f"cookbook {job} step {n}: no proposal waits to be accepted")
                continue
            error, answer = song.call("accept_proposal", {"proposal": live[-1]["id"]})
        elif step[0] == "call":
            error, answer = song.call(step[1], step[2])
        else:
            fail(f"cookbook {job}: a reference step on a new song")
            continue
        if error:
            fail(f"cookbook {job} step {n} {step[0]} answered an error: {answer[:400]}")
    song.close()
    served_answers += song.answers
    ran += 1
if ran < 5:
    fail(f"only {ran} worked examples made on a new song ran")

# --- The worked examples made on a song with parts, run on a fixture ----------

# A 56-bar band song holding every track, section and bar range those examples
# name: a form, chords, Smart drums and bass, and written parts.
FORM = [("Intro", 4), ("Verse", 8), ("Chorus", 8), ("Verse", 8), ("Chorus", 8), ("Solo", 8), ("Drop", 4),
        ("Chorus", 8)]
TRACKS = [("Vocal Line", "flute", "1-56", "| e A4 C5 E5 C5 A4 C5 E5 C5 |"),
          ("Lead Guitar", "guitar", "37-44", "| q A4 C5 D5 E5 |"),
          ("Piano", "piano", "1-56", "| h A3 E4 |"),
          ("Pad", "pad", "1-56", "| w (A3 C4 E4) |"),
          ("Flute", "flute", "29-36", "| q A5 C6 D6 E6 |"),
          ("808", "synth", "1-56", "| h A1 E1 |"),
          ("Organ", "organ", "1-56", "| w (A3 E4) |"),
          ("Fiddle", "violin", "1-56", "| q A4 B4 C5 E5 |")]


def band_song(path, phrased=()):
    """The band song at `path`; the tracks named in `phrased` are written four
    bars at a time, a clip a phrase, as a sung line is."""
    song = Mcp(path)
    steps = [("set_form", {"tempo": 100, "key": "Am", "sections": [{"name": n, "bars": b} for n, b in FORM]}),
             ("set_chords", {"mode": "apply", "sections": {"all": "| Am | F | C | G |"}}),
             ("add_part", {"role": "drums", "smart": {"style": "Funk"}, "mode": "apply"}),
             ("add_part", {"role": "bass", "smart": {"style": "Funk"}, "mode": "apply"}),
             ("edit", {"title": "Band", "mode": "apply",
                       "ops": [{"op": "add_track", "name": n, "instrument": i} for n, i, _, _ in TRACKS]})]
    for name, _, bars, cells in TRACKS:
        first, last = (int(b) for b in bars.split("-"))
        spans = [(a, min(a + 3, last)) for a in range(first, last + 1, 4)] if name in phrased else [(first, last)]
        steps.append(("edit", {"title": name, "mode": "apply", "ops": [
            {"op": "write", "track": name, "bars": f"{a}-{b}", "text": cells * (b - a + 1)} for a, b in spans]}))
    steps.append(("save", {}))
    for tool, args in steps:
        error, answer = song.call(tool, args)
        if error or "refused" in answer:
            fail(f"the fixture {os.path.basename(path)}'s {tool}: {answer[:300]}")
    song.close()


fixture = os.path.join(scratch, "band.kivo")
band_song(fixture)
# The examples made on a reference write a four-bar theme into the Vocal Line's
# Chorus: there the line is sung in four-bar phrases, so the theme takes the
# place of one (a clip running on past it is left whole and the write refused).
reference_fixture = os.path.join(scratch, "band-phrased.kivo")
band_song(reference_fixture, phrased={"Vocal Line"})

# A 16-bar looping song for the loop example: two sections, chords, Smart drums.
loop_fixture = os.path.join(scratch, "loop.kivo")
looped = Mcp(loop_fixture)
for tool, args in [("set_form", {"tempo": 90, "key": "C", "sections": [{"name": "A", "bars": 8}, {"name": "B", "bars": 8}]}),
                   ("set_chords", {"mode": "apply", "sections": {"all": "| C | Am | F | G |"}}),
                   ("add_part", {"role": "drums", "smart": {"style": "Funk"}, "mode": "apply"}),
                   ("save", {})]:
    error, answer = looped.call(tool, args)
    if error:
        fail(f"the loop fixture's {tool}: {answer[:300]}")
looped.close()


def vlq(value):
    """A delta-time as the MIDI file writes it: seven bits a byte, the first
    bytes' top bit set."""
    out = [value & 0x7F]
    while value > 0x7F:
        value >>= 7
        out.insert(0, 0x80 | (value & 0x7F))
    return bytes(out)


# Values and their bytes as the MIDI file format document lists them, and the
# three lengths the theme uses at 480 ticks a quarter note.
for value, written in [(0, b"\x00"), (0x40, b"\x40"), (0x7F, b"\x7F"), (0x80, b"\x81\x00"),
                       (0x2000, b"\xC0\x00"), (0x3FFF, b"\xFF\x7F"), (0x4000, b"\x81\x80\x00"),
                       (0x100000, b"\xC0\x80\x00"), (0x1FFFFF, b"\xFF\xFF\x7F"),
                       (0x200000, b"\x81\x80\x80\x00"), (0x0FFFFFFF, b"\xFF\xFF\xFF\x7F"),
                       (480, b"\x83\x60"), (960, b"\x87\x40"), (1920, b"\x8F\x00")]:
    if vlq(value) != written:
        fail(f"the delta-time {value:#x} is written {vlq(value).hex(' ')}, not {written.hex(' ')}")

# The files the person keeps as references, in the song's folder: a MIDI tune
# and a hummed one (sine tones with a little rise and fall, as a voice memo).
# The tune is four bars of 4/4 at 480 ticks a quarter note: four quarters, two
# halves, four quarters and a whole note, as the reference-theme example's
# text gives a pitch for each (write_part refuses a text whose bars hold other
# counts than the reference's).
THEME = [[(64, 480), (67, 480), (69, 480), (67, 480)], [(64, 960), (62, 960)],
         [(60, 480), (64, 480), (67, 480), (69, 480)], [(67, 1920)]]


def midi_tune(path):
    events = b"\x00\xFF\x58\x04\x04\x02\x18\x08" + b"\x00\xFF\x51\x03\x07\xA1\x20"
    for bar in THEME:
        for pitch, ticks in bar:
            events += b"\x00" + bytes([0x90, pitch, 90]) + vlq(ticks) + bytes([0x80, pitch, 0])
    events += b"\x00\xFF\x2F\x00"
    head = b"MThd" + bytes([0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0]) + b"MTrk" + len(events).to_bytes(4, "big")
    with open(path, "wb") as f:
        f.write(head + events)


def hummed_tune(path):
    import math
    import struct
    import wave
    rate, samples = 22050, []
    for pitch in [60, 64, 67, 64, 60, 67, 65, 62, 60, 64, 67, 72]:
        frequency = 440 * 2 ** ((pitch - 69) / 12)
        n = int(rate * 0.45)
        for k in range(n):
            fade = min(1.0, k / 200, (n - k) / 400)
            samples.append(int(12000 * fade * math.sin(2 * math.pi * frequency * k / rate)))
        samples += [0] * int(rate * 0.05)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(struct.pack(f"<{len(samples)}h", *samples))


midi_tune(os.path.join(scratch, "theme.mid"))
hummed_tune(os.path.join(scratch, "hummed idea.wav"))
KEPT = {"theme.mid": "theme.mid", "hummed idea.m4a": "hummed idea.wav"}

for job, text in cookbook.items():
    made_on = text.split("\n")[1]
    if NEW_SONG in made_on:
        continue
    copy = os.path.join(scratch, f"{job}.kivo")
    shutil.copyfile(loop_fixture if "(16 bars)" in made_on else
                    reference_fixture if " reference" in made_on or "voice memo" in made_on else fixture, copy)
    song = Mcp(copy)
    for n, step in enumerate(steps_of(text), 1):
        if step[0] == "reference":
            error, answer = song.call("add_reference", {"path": os.path.join(scratch, KEPT.get(step[1], step[1]))})
        elif step[0] == "accept":
            error, listed = song.call("list_proposals", {})
            live = [p for p in json.loads(listed).get("proposals", []) if p["state"] == "live"]
            if not live:
                continue  # it went into the song at once
            error, answer = song.call("accept_proposal", {"proposal": live[-1]["id"]})
        else:
            error, answer = song.call(step[1], step[2])
        if error or "refused" in answer:
            fail(f"cookbook {job} step {n} {step[0]} on the band song: {answer[:400]}")
    song.close()
    served_answers += song.answers
    ran += 1

# --- Every tool named is offered, every snake_case word known -------------------

answer_words = set()


def answer_vocabulary(value):
    if isinstance(value, dict):
        answer_words.update(value)
        for v in value.values():
            answer_vocabulary(v)
    elif isinstance(value, list):
        for v in value:
            answer_vocabulary(v)
    elif isinstance(value, str) and re.fullmatch(r"[a-z0-9_]+", value):
        answer_words.add(value)


for tool, text in served_answers:
    served.append((f"{tool}'s answer", text))
    for line in text.split("\n"):
        line = line[line.find("{"):] if "{" in line else ""
        try:
            answer_vocabulary(json.loads(line))
        except ValueError:
            pass

# States and reasons list_proposals documents that no call here reaches: a
# person's reasons for a revert, the counts of a list past 100 entries.
DOCUMENTED_ANSWER_WORDS = {"ask_first", "not_taken", "too_busy", "wrong_feel", "wrong_bars", "not_asked",
                           "older_proposals", "older_checkpoints", "older_history"}
known = set(offered) | ops | members | values | set(recipe_ids) | answer_words | DOCUMENTED_ANSWER_WORDS
SNAKE = re.compile(r"(?<![A-Za-z0-9_./-])[a-z][a-z0-9]*(?:_[a-z0-9]+)+(?![A-Za-z0-9_/-])")
# A one-word tool called with its input ("measure {…}"), outside a JSON value.
CALL = re.compile(r"(?:^|[ (])([a-z]+(?:_[a-z]+)*) \{\"")
checked_words = 0
for where, text in served:
    for m in SNAKE.finditer(text):
        checked_words += 1
        if m.group(0) not in known:
            context = text[max(0, m.start() - 60):m.end() + 30].replace("\n", " ")
            fail(f"{where}: \"{m.group(0)}\" is no tool, op, schema member or value, recipe or answer key: …{context}…")
    for m in CALL.finditer(text):
        if m.group(1) in ("example", "or", "then", "and", "e", "g") or m.group(1) in members or m.group(1) in ops:
            continue
        if m.group(1) not in offered:
            context = text[max(0, m.start() - 60):m.end() + 30].replace("\n", " ")
            fail(f"{where}: calls \"{m.group(1)}\", which tools/list does not offer: …{context}…")
if checked_words < 200:
    fail(f"only {checked_words} snake_case words were checked")

print(f"{len(served)} texts, {len(checks)} examples validated, {ran} worked examples run, "
      f"{checked_words} snake_case words checked")
shutil.rmtree(scratch, ignore_errors=True)
sys.exit(1 if failures else 0)
