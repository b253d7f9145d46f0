#!/usr/bin/env python3
"""Exact oracle for the bar position and the voltage texts.

Computes what voltsToBar and voltsText must give, with Fraction and Decimal
arithmetic on the exact binary value of each double:

  bar   the integer nearest to volts x 1000, halves to even, saturated to
        int32; NaN gives INT32_MIN, +-inf saturate.
  text  18 significant digits with ties to even, then N decimals with halves
        away from zero; a minus sign only on a nonzero result; "nan", "inf",
        "-inf" for the rest.

Usage:
  oracle.py table > oracle_cases.inc
      writes the fixed table of cases the unit tests read
  oracle.py check CHECKER [--count N] [--seed S]
      runs CHECKER (the core_oracle_check program) over N generated doubles
      and reports every mismatch; exits 1 if there is one
"""

import argparse
import math
import random
import struct
import subprocess
import sys
from decimal import ROUND_HALF_EVEN, ROUND_HALF_UP, Context, Decimal
from fractions import Fraction

INT32_MAX = 2**31 - 1
INT32_MIN = -(2**31)

SIGNIFICANT = Context(prec=18, rounding=ROUND_HALF_EVEN, Emin=-99999, Emax=99999)
# Wide enough for every digit of the largest double with 9 decimals.
FIXED = Context(prec=2000, rounding=ROUND_HALF_UP, Emin=-99999, Emax=99999)


def bits_of(v):
    return struct.unpack("<Q", struct.pack("<d", v))[0]


def double_of(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def expected_bar(v):
    if math.isnan(v):
        return INT32_MIN
    if math.isinf(v):
        return INT32_MAX if v > 0 else INT32_MIN
    n = round(Fraction(v) * 1000)  # Fraction rounds halves to even
    return max(INT32_MIN, min(INT32_MAX, n))


def expected_text(v, decimals):
    if math.isnan(v):
        return "nan"
    if math.isinf(v):
        return "inf" if v > 0 else "-inf"
    first = SIGNIFICANT.plus(Decimal(v))  # Decimal(v) is exact
    rounded = first.quantize(Decimal(1).scaleb(-decimals), context=FIXED)  # ROUND_HALF_UP: away from zero
    text = format(rounded.copy_abs(), "f")
    if not rounded.is_zero() and rounded.is_signed():
        text = "-" + text
    return text


def expected_line(v):
    return f"{expected_bar(v)} {expected_text(v, 3)} {expected_text(v, 4)}"


# ---- case generators: each takes a random.Random and returns one double ----

def random_bits(rng):
    return double_of(rng.getrandbits(64))


def realistic(rng):
    span = rng.choice([20.0, 2.0, 0.02])
    return rng.uniform(-span, span)


def log_uniform(rng):
    v = rng.random() * 10.0 ** rng.uniform(-30, 15)
    return -v if rng.random() < 0.5 else v


def dyadic(rng):
    """k / 2^n: short binary fractions, many of them exact decimal ties."""
    n = rng.randint(0, 40)
    k = rng.randrange(1, 2 ** min(52, n + rng.randint(1, 24)))
    v = math.ldexp(k, -n)
    return -v if rng.random() < 0.5 else v


def near_half(rng, unit):
    """A few ulps around (j + 1/2) x unit, where rounding to that unit flips."""
    j = rng.randrange(0, 10 ** rng.randint(1, 12))
    v = float((j + Fraction(1, 2)) * unit)  # correctly rounded
    for _ in range(rng.randint(0, 4)):
        v = math.nextafter(v, math.inf if rng.random() < 0.5 else -math.inf)
    return -v if rng.random() < 0.5 else v


def near_thousandth_half(rng):
    """Where the bar position and the 3-decimal text round."""
    return near_half(rng, Fraction(1, 1000))


def near_ten_thousandth_half(rng):
    """Where the 4-decimal text rounds."""
    return near_half(rng, Fraction(1, 10000))


def nineteen_digit_tie(rng):
    """k / 2^n with exactly 19 significant digits: its 18-digit rounding is a tie."""
    while True:
        n = rng.randint(1, 27)
        low = -(-10**18 // 5**n)
        high = min((10**19 - 1) // 5**n, 2**53 - 1)
        if low <= high:
            k = rng.randrange(low, high + 1) | 1
            if k * 5**n < 10**19:
                v = math.ldexp(k, -n)
                return -v if rng.random() < 0.5 else v


def near_int32_limit(rng):
    """Around the millivolt values where the bar saturates."""
    base = rng.choice([Fraction(INT32_MAX) + Fraction(1, 2), Fraction(INT32_MIN) - Fraction(1, 2)]) / 1000
    v = float(base)
    for _ in range(rng.randint(0, 6)):
        v = math.nextafter(v, math.inf if rng.random() < 0.5 else -math.inf)
    return v


MIX = [
    (random_bits, 2),
    (realistic, 2),
    (log_uniform, 2),
    (dyadic, 1),
    (near_thousandth_half, 2),
    (near_ten_thousandth_half, 1),
    (nineteen_digit_tie, 1),
    (near_int32_limit, 0.05),
]

FIXED_CASES = [
    # Listed examples.
    0.0625, -0.0625, 0.1875, 9.999847412109375, -10.0, 0.0025, 0.0005,
    0.03125, -0.03125, 0.3125, 2.5, -0.00030517578125, 0.0, -0.0, -0.00004,
    0.00030517578125, 1.103515625, 0.999969482421875, 5.0,
    # Extremes.
    1e300, -1e300, 5e-324, -5e-324, 2.2250738585072009e-308, 2.2250738585072014e-308,
    1.7976931348623157e308, -1.7976931348623157e308, 1e-300, 123456789012345678.0,
    2147483.647, 2147483.6475, -2147483.648, -2147483.6485, 4294967.296, 1e17,
    math.inf, -math.inf, math.nan,
]


def generate(rng, count):
    functions = [f for f, _ in MIX]
    weights = [w for _, w in MIX]
    for f in rng.choices(functions, weights, k=count):
        yield f(rng)


def check(checker, count, seed):
    rng = random.Random(seed)
    chunk = 200_000
    checked = 0
    mismatches = 0
    pending = list(FIXED_CASES)
    while checked < count + len(FIXED_CASES):
        values = pending + list(generate(rng, min(chunk, count + len(FIXED_CASES) - checked - len(pending))))
        pending = []
        feed = "".join(f"{bits_of(v):016x}\n" for v in values)
        run = subprocess.run([checker], input=feed, capture_output=True, text=True, check=True)
        got = run.stdout.splitlines()
        if len(got) != len(values):
            sys.exit(f"checker printed {len(got)} lines for {len(values)} values")
        for v, line in zip(values, got):
            want = expected_line(v)
            if line != want:
                mismatches += 1
                if mismatches <= 20:
                    print(f"MISMATCH {bits_of(v):016x} ({v!r}): got '{line}' want '{want}'")
        checked += len(values)
        print(f"checked {checked} doubles, {mismatches} mismatches", file=sys.stderr, flush=True)
    print(f"checked {checked} doubles, {mismatches} mismatches")
    return 1 if mismatches else 0


def differs_from_exact_rounding(v):
    """True when skipping the 18-digit step would change a text."""
    if not math.isfinite(v):
        return False
    for decimals in (3, 4):
        exact = Decimal(v).quantize(Decimal(1).scaleb(-decimals), context=FIXED)
        if format(exact.copy_abs(), "f") != expected_text(abs(v), decimals):
            return True
    return False


def table(seed):
    rng = random.Random(seed)
    values = list(FIXED_CASES)
    plan = [
        (realistic, 250), (log_uniform, 150), (random_bits, 60), (dyadic, 150),
        (near_thousandth_half, 300), (near_ten_thousandth_half, 150),
        (nineteen_digit_tie, 80), (near_int32_limit, 20),
    ]
    for f, n in plan:
        values += [f(rng) for _ in range(n)]
    # Where the 18-digit step decides the result.
    found = 0
    while found < 60:
        v = rng.choice([near_thousandth_half, near_ten_thousandth_half])(rng)
        if differs_from_exact_rounding(v):
            values.append(v)
            found += 1

    seen = set()
    print("// Generated by tests/core/oracle.py; regenerate with")
    print("//   python3 tests/core/oracle.py table > tests/core/oracle_cases.inc")
    print("// {bit pattern of the volts, bar position, text with 3 decimals, text with 4 decimals},")
    for v in values:
        bits = bits_of(v)
        if bits in seen:
            continue
        seen.add(bits)
        print(f'{{0x{bits:016x}ULL, {expected_bar(v)}, "{expected_text(v, 3)}", "{expected_text(v, 4)}"}}, // {v!r}')


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="mode", required=True)
    t = sub.add_parser("table")
    t.add_argument("--seed", type=int, default=20240611)
    c = sub.add_parser("check")
    c.add_argument("checker")
    c.add_argument("--count", type=int, default=4_000_000)
    c.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    if args.mode == "table":
        table(args.seed)
        return 0
    return check(args.checker, args.count, args.seed)


if __name__ == "__main__":
    sys.exit(main())
