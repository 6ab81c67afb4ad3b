"""The module's statuses are the header's, every one of them, with the
values the C enum gives them."""

import os
import re

import pytest

from quarrin import _quarrin

HEADER = os.environ.get("QUARRIN_HEADER")


def header_statuses():
    """quarrin.h's quarrin_status enumerators, by name without the prefix,
    with their values: 0 for the first, one more for each after it."""
    with open(HEADER, encoding="utf-8") as header:
        text = header.read()
    enum = re.search(r"typedef enum quarrin_status \{(.*?)\} quarrin_status;", text, re.S).group(1)
    enum = re.sub(r"/\*.*?\*/", "", enum, flags=re.S)
    # The values follow from the order only while the first alone is given one.
    assert re.findall(r"=\s*\w+", enum) == ["= 0"]
    names = [item.split("=")[0].strip() for item in enum.split(",") if item.strip()]
    return {name.removeprefix("QUARRIN_"): value for value, name in enumerate(names)}


@pytest.mark.skipif(HEADER is None, reason="run by ctest, which names the header")
def test_every_status_of_the_header_is_in_the_module():
    expected = header_statuses()
    assert list(expected)[:2] == ["OK", "ERROR_INVALID_ARGUMENT"]
    assert _quarrin.STATUSES == expected
    for name, value in expected.items():
        assert getattr(_quarrin, name) == value, name
