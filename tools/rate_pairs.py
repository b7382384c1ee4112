"""The element's rate pairs for the Python tools, read from the one table
the C++ tests, the fuzz target and the benchmark use
(tests/support/rate_pairs.h), so that a new pair is one line there."""

import os
import re

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                      "tests", "support", "rate_pairs.h")


def converted_pairs():
    """The six conversions as (in_rate, out_rate), in the table's order."""
    with open(HEADER) as f:
        text = f.read()
    table = re.search(r"kConvertedPairs\[\] = \{(.*?)\};", text, re.S).group(1)
    return [(int(a), int(b)) for a, b in re.findall(r"\{ *(\d+), *(\d+) *\}", table)]
