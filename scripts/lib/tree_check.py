"""What the tree's checks share: a run over the project's root, or a self-test that plants each
case into a tree of its own and must see it judged as the case says."""
import os
import sys
import tempfile


def self_test(name, planted, plant, check, describe, noun):
    """plant(root, case) writes one case; check(root) gives (checked, problems); a case's last
    field says whether it must pass."""
    failures = 0
    for case in planted:
        with tempfile.TemporaryDirectory() as root:
            plant(root, case)
            _, problems = check(root)
        if (not problems) != case[-1]:
            print(f"{name}: {describe(case)} was {'refused' if problems else 'let through'}", file=sys.stderr)
            failures += 1
    if failures == 0:
        print(f"{name}: {len(planted)} planted {noun} judged as they must be")
    return 1 if failures else 0


def main(name, check, run_self_test, nothing_checked, all_well):
    """The root is the first argument, else the folder above scripts/."""
    if sys.argv[1:] == ["--self-test"]:
        return run_self_test()
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(os.path.abspath(sys.argv[0])), ".."))
    checked, problems = check(root)
    for problem in problems:
        print(f"{name}: {problem}", file=sys.stderr)
    if checked == 0:
        print(f"{name}: {nothing_checked} {root}", file=sys.stderr)
        return 1
    if not problems:
        print(f"{name}: {checked} {all_well}")
    return 1 if problems else 0
