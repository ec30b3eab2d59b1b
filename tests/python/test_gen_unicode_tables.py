"""The Unicode table generator, run on the tiny committed input under
tests/data/unicode/gen-input (a few records per file)."""

import filecmp
import json
import os
import shutil
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "gen-unicode-tables")
INPUT = os.path.join(ROOT, "tests", "data", "unicode", "gen-input")
GENERATED = ["src/unicode/generated/ucd17.inc", "src/unicode/generated/ucd16.inc",
             "src/unicode/generated/names.inc", "src/unicode/generated/ucd17.h",
             "src/unicode/generated/ucd16.h", "src/unicode/generated/LICENSE",
             "tests/data/unicode/fingerprints.txt", "tests/data/unicode/aliases.txt",
             "tests/data/unicode/normalization-test-16.0.0.txt"]


def command(out, ucd17, ucd16, *extra):
    return [sys.executable, SCRIPT, "--ucd17", str(ucd17), "--ucd16", str(ucd16),
            "--out", str(out), *extra]


def run(out, ucd17, ucd16, *extra):
    return subprocess.run(command(out, ucd17, ucd16, *extra), capture_output=True, text=True)


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """Three full runs at once: two plain ones and a --check against a
    stale tree."""
    base = tmp_path_factory.mktemp("gen")
    a, b, stale = base / "a", base / "b", base / "stale"
    os.makedirs(stale / "src" / "unicode" / "generated")
    (stale / "src" / "unicode" / "generated" / "ucd17.inc").write_text("// old\n")
    ucd17, ucd16 = os.path.join(INPUT, "ucd-17.0"), os.path.join(INPUT, "ucd-16.0")
    procs = [subprocess.Popen(command(d, ucd17, ucd16, *extra), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
             for d, extra in ((a, ()), (b, ()), (stale, ("--check",)))]
    results = [(p.wait(), *p.communicate()) for p in procs]
    return {"a": a, "b": b, "results": results, "ucd17": ucd17, "ucd16": ucd16}


def test_two_runs_are_byte_identical(runs):
    assert runs["results"][0][0] == 0, runs["results"][0][2]
    assert runs["results"][1][0] == 0, runs["results"][1][2]
    for rel in GENERATED:
        fa, fb = runs["a"] / rel, runs["b"] / rel
        assert fa.exists(), rel
        assert filecmp.cmp(fa, fb, shallow=False), rel
    found = sorted(str(p.relative_to(runs["a"])) for p in runs["a"].rglob("*") if p.is_file())
    assert found == sorted(GENERATED)


def test_generated_files_name_generator_and_version(runs):
    for rel in GENERATED:
        if rel.endswith("LICENSE"):
            continue
        first = (runs["a"] / rel).read_text().splitlines()[0]
        assert "scripts/gen-unicode-tables" in first, rel
        assert "do not edit" in first, rel
        assert "16.0.0" in first or "17.0.0" in first, rel
    assert "17.0.0" in (runs["a"] / GENERATED[0]).read_text().splitlines()[0]
    assert "16.0.0" in (runs["a"] / GENERATED[1]).read_text().splitlines()[0]


def test_fixtures_carry_the_input(runs):
    norm = (runs["a"] / "tests/data/unicode/normalization-test-16.0.0.txt").read_text()
    lines = [x for x in norm.splitlines() if not x.startswith("#")]
    assert lines == ["@Part0", "00E9;00E9;0065 0301;00E9;0065 0301",
                     "@Part1", "AC01;AC01;1100 1161 11A8;AC01;1100 1161 11A8"]
    aliases = (runs["a"] / "tests/data/unicode/aliases.txt").read_text()
    # SP is listed by both versions, RIYAL only by 17.0.0.
    assert [x for x in aliases.splitlines() if not x.startswith("#")] == \
        ["0020;SP;1", "20C1;RIYAL;0"]
    prints = (runs["a"] / "tests/data/unicode/fingerprints.txt").read_text()
    keys = [" ".join(x.split()[:2]) for x in prints.splitlines() if not x.startswith("#")]
    assert "17.0.0 category" in keys and "16.0.0 nfkd" in keys and "16.0.0 names" in keys
    names = (runs["a"] / "src/unicode/generated/names.inc").read_text()
    # Rule-named and Hangul names are derived, not stored.
    assert "kHangulFirst = 44032" in names and "kHangulLast = 44033" in names
    assert "CJK UNIFIED IDEOGRAPH-" in names and "4E00" not in names.split("kRulePrefixes")[0]


def test_check_passes_on_fresh_output_and_fails_on_stale(runs):
    code, _, err = runs["results"][2]
    assert code != 0
    assert "ucd17.inc is out of date" in err
    r = run(runs["a"], runs["ucd17"], runs["ucd16"], "--check")
    assert r.returncode == 0, r.stderr


def copy_input(tmp_path):
    dest = tmp_path / "input"
    shutil.copytree(INPUT, dest)
    return dest / "ucd-17.0", dest / "ucd-16.0"


def edit(path, change):
    doc = json.loads(path.read_text())
    change(doc)
    path.write_text(json.dumps(doc))


def refused(tmp_path, ucd17, ucd16, file_name):
    r = run(tmp_path / "out", ucd17, ucd16)
    assert r.returncode != 0
    assert file_name in r.stderr
    assert not (tmp_path / "out").exists()
    return r.stderr


def test_refuses_wrong_version(tmp_path):
    ucd17, ucd16 = copy_input(tmp_path)
    edit(ucd17 / "GeneralCategory.json", lambda d: d.update(version="16.0.0"))
    err = refused(tmp_path, ucd17, ucd16, "GeneralCategory.json")
    assert "16.0.0" in err


def test_refuses_unknown_category(tmp_path):
    ucd17, ucd16 = copy_input(tmp_path)
    edit(ucd17 / "GeneralCategory.json",
         lambda d: d["categories"].update(Strange_Letter=[[0x41, 0x41]]))
    assert "Strange_Letter" in refused(tmp_path, ucd17, ucd16, "GeneralCategory.json")


def test_refuses_unknown_category_16(tmp_path):
    ucd17, ucd16 = copy_input(tmp_path)
    edit(ucd16 / "extracted" / "DerivedGeneralCategory.json",
         lambda d: d["DerivedGeneralCategory"].append({"range": ["0400"], "category": "Lx"}))
    refused(tmp_path, ucd17, ucd16, "DerivedGeneralCategory.json")


def test_refuses_16_folder_of_another_age(tmp_path):
    ucd17, ucd16 = copy_input(tmp_path)
    edit(ucd16 / "DerivedAge.json",
         lambda d: d["DerivedAge"].append({"range": ["0400"], "unicodeVersion": "17.0"}))
    assert "17.0" in refused(tmp_path, ucd17, ucd16, "DerivedAge.json")


def test_refuses_mapping_to_non_scalar(tmp_path):
    ucd17, ucd16 = copy_input(tmp_path)
    edit(ucd17 / "SimpleCaseMapping.json",
         lambda d: d["mappings"]["Uppercase"].update({"0062": "D800"}))
    assert "D800" in refused(tmp_path, ucd17, ucd16, "SimpleCaseMapping.json")


def test_refuses_names_that_changed(tmp_path):
    ucd17, ucd16 = copy_input(tmp_path)
    edit(ucd17 / "Names.json", lambda d: d["names"].update({"0062": "LATIN SMALL LETTER BEE"}))
    refused(tmp_path, ucd17, ucd16, "DerivedName.json")


def test_refuses_wrong_hangul_name(tmp_path):
    ucd17, ucd16 = copy_input(tmp_path)
    edit(ucd17 / "Names.json", lambda d: d["names"].update({"AC01": "HANGUL SYLLABLE GAN"}))
    refused(tmp_path, ucd17, ucd16, "Names.json")


def test_refuses_missing_file(tmp_path):
    ucd17, ucd16 = copy_input(tmp_path)
    os.remove(ucd16 / "Jamo.json")
    refused(tmp_path, ucd17, ucd16, "Jamo.json")
