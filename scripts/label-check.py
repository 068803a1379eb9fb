#!/usr/bin/env python3
"""Every test carries exactly the labels this table gives its name, so that `ctest -L label`
selects what the label says. Reads the registered tests of a build folder (ctest
--show-only=json-v1) and names each test whose labels differ.

usage: scripts/label-check.py build-folder      (or --self-test)
"""
import json
import re
import subprocess
import sys

# The first pattern that matches a test's name gives its labels.
TABLE = [
    (r"^DesktopTest\.Memcheck", {"desktop", "memcheck"}),
    (r"Memcheck", {"memcheck"}),
    (r"^(DesktopTest|BareDesktopTest|PropertyReads|UnansweringServer|WaylandSession|Desktops/WindowManagers)\.", {"desktop"}),
    (r"^(TessikProgram|OrvaneProgram)\.", {"program"}),
    (r"^(TessikFaults|TessikAsRoot|StoreFiles|LyingXServer|ServerTruth|OrvaneHost|AllocationFailure|MemoryExhaustion"
     r"|SystemSleeper)\.|^RunChild\.DrainsAndWaitsThroughASignalStorm$", {"faults"}),
    (r"^fuzz_", {"fuzz"}),
    (r"^(macos_compile_and_link_check|mac_configure_check)$", {"macos"}),
    (r"^(macos_packaging_check|release_needs_only_what_it_uses)$", {"packaging"}),
    (r"^(double_text_tables_match_their_generator|layers_include_only_across_allowed_arrows"
     r"|layer_check_refuses_each_forbidden_arrow|doc_links_and_anchors_resolve|doc_link_check_refuses_each_broken_link"
     r"|workflows_pass_actionlint_and_our_tables"
     r"|scripts_pass_shellcheck|labels_match_their_table|macos_stubs_claim_only_apple_exports)$", {"lint"}),
    (r"^[A-Za-z0-9_/]+\.[A-Za-z0-9_/]+(  # GetParam\(\) = .*)?$", {"unit"}),  # every other GoogleTest test
]


def expected(name):
    for pattern, labels in TABLE:
        if re.search(pattern, name):
            return labels
    return None


def mislabelled(tests):
    """(name, labels it has, labels it should have) for each test that differs."""
    wrong = []
    for name, labels in tests:
        wanted = expected(name)
        if wanted is None or set(labels) != wanted:
            wrong.append((name, sorted(labels), sorted(wanted) if wanted else "no row of the table"))
    return wrong


def self_test():
    # A check that cannot fail checks nothing: a memcheck test without its label, a desktop
    # test with one too many, and a test no row knows must all be named.
    planted = [("DesktopTest.MemcheckFindsNothing", ["desktop"]), ("BareDesktopTest.Foo", ["desktop", "unit"]),
               ("some_new_script_check", ["lint"]), ("Lookup.Ok", ["unit"]),
               ("Table/Lookup.Row/Ascii  # GetParam() = Ascii", ["unit"])]
    names = [name for name, _, _ in mislabelled(planted)]
    if names != ["DesktopTest.MemcheckFindsNothing", "BareDesktopTest.Foo", "some_new_script_check"]:
        sys.exit(f"label-check: the check did not refuse the planted mislabels: {names}")


def main():
    self_test()
    if sys.argv[1:] == ["--self-test"]:
        return
    shown = subprocess.run(["ctest", "--test-dir", sys.argv[1], "--show-only=json-v1"],
                           capture_output=True, text=True, check=True)
    tests = []
    for test in json.loads(shown.stdout)["tests"]:
        labels = next((p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"), [])
        tests.append((test["name"], labels))
    if not tests:
        sys.exit("label-check: no tests are registered")
    wrong = mislabelled(tests)
    for name, has, wanted in wrong:
        print(f"label-check: {name} has {has}, not {wanted}", file=sys.stderr)
    if wrong:
        sys.exit(1)
    print(f"label-check: {len(tests)} tests carry the labels of their row")


main()
