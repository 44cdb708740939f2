"""Runs the planted-fault cases of a check, a few at once, and reports each:
a case is a tuple whose first item is its name; run(index, case) gives None
when the check behaved as the case wants, else what went wrong."""

import concurrent.futures


def run_planted_cases(cases, run, jobs):
    """Prints a line per case and the totals; returns the exit status."""
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(lambda item: run(*item), enumerate(cases)))
    failed = 0
    for case, problem in zip(cases, results):
        print(f"{'FAIL' if problem else 'ok  '} {case[0]}")
        if problem:
            failed += 1
            print(problem)
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0
