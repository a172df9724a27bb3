#!/usr/bin/env python3
"""Writes the two atmosphere grids of the cosmogenic calculations, NCEP2.bin
and NCEP_hgt.bin, for a uniform standard atmosphere, into a directory (the
current one when none is given):

    python3 scripts/make-standard-atmosphere.py examples

Every cell of the 2.5-degree grid (73 latitudes from 90 down to -90, 145
longitudes from 0 to 360) gets a sea-level pressure of 1013.25 hPa and a
temperature of 15 deg C, so a site's pressure depends on its elevation alone:
the standard atmosphere's, not a climatology. Real reanalysis grids in the same
layout can replace these files at any time.

Layout (headerless little-endian 64-bit floats, each grid stored column after
column: for each of the 145 columns, its 73 values from row 0, the northern
row, down):
    NCEP2.bin     sea-level pressure grid (hPa), temperature grid (deg C),
                  the 73 row latitudes, the 145 column longitudes
    NCEP_hgt.bin  two blocks of eight grids, one per pressure level
                  (1000, 925, 850, 700, 600, 500, 400, 300 hPa); here every
                  grid holds the level's height (m) in the standard atmosphere
"""
import os
import struct
import sys

ROWS = 73
COLUMNS = 145
SEA_LEVEL_PRESSURE_HPA = 1013.25
SEA_LEVEL_TEMPERATURE_C = 15.0
LEVELS_HPA = (1000.0, 925.0, 850.0, 700.0, 600.0, 500.0, 400.0, 300.0)

# Troposphere of the standard atmosphere: temperature falls 6.5 K per km.
LAPSE_RATE_K_PER_M = 0.0065
GAS_CONSTANT_J_PER_KG_K = 287.053
GRAVITY_M_PER_S2 = 9.80665


def level_height_m(pressure_hpa):
    """Height (m) at which the standard atmosphere has this pressure."""
    t0 = SEA_LEVEL_TEMPERATURE_C + 273.15
    exponent = GAS_CONSTANT_J_PER_KG_K * LAPSE_RATE_K_PER_M / GRAVITY_M_PER_S2
    return t0 / LAPSE_RATE_K_PER_M * (1.0 - (pressure_hpa / SEA_LEVEL_PRESSURE_HPA) ** exponent)


def uniform_grid(value):
    return [value] * (ROWS * COLUMNS)


def write_doubles(path, values):
    with open(path, "wb") as out:
        out.write(struct.pack("<%dd" % len(values), *values))


def main(argv):
    if len(argv) > 2 or (len(argv) == 2 and argv[1] in ("-h", "--help")):
        sys.stderr.write("usage: make-standard-atmosphere.py [directory]\n")
        return 1
    directory = argv[1] if len(argv) == 2 else "."
    if not os.path.isdir(directory):
        sys.stderr.write("make-standard-atmosphere.py: %s is not a directory\n" % directory)
        return 1

    latitudes = [90.0 - 2.5 * row for row in range(ROWS)]
    longitudes = [2.5 * column for column in range(COLUMNS)]
    surface = (uniform_grid(SEA_LEVEL_PRESSURE_HPA) + uniform_grid(SEA_LEVEL_TEMPERATURE_C)
               + latitudes + longitudes)
    block = []
    for level in LEVELS_HPA:
        block += uniform_grid(level_height_m(level))

    surface_path = os.path.join(directory, "NCEP2.bin")
    heights_path = os.path.join(directory, "NCEP_hgt.bin")
    write_doubles(surface_path, surface)
    write_doubles(heights_path, block + block)
    print("Wrote %s and %s: a uniform standard atmosphere (%.2f hPa and %.0f deg C at sea level)."
          % (surface_path, heights_path, SEA_LEVEL_PRESSURE_HPA, SEA_LEVEL_TEMPERATURE_C))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
