#!/usr/bin/env python3
"""Writes the GEFF test fixtures with an independent Zarr writer (Debian's python3-zarr, which
compresses with the C Blosc library): a Blosc copy of the bundled FakeTracks sample and a group
of arrays of known values under many compressors. Run from the package root:
    python3 tools/make_geff_fixtures.py
"""
import json
import os
import shutil

import numcodecs
import numpy as np
import zarr
from numcodecs import GZip, LZ4, Blosc, Zlib, Zstd

SAMPLE = "inst/extdata/trackmate/FakeTracks.geff"
OUT = "tests/testthat/fixtures/geff"

# One Blosc setting per array of the copy, so that every internal compressor and shuffle is read.
COPY = {
    "nodes/ids": Blosc(cname="lz4", clevel=5, shuffle=Blosc.SHUFFLE),
    "edges/ids": Blosc(cname="blosclz", clevel=5, shuffle=Blosc.BITSHUFFLE),
    "nodes/props/POSITION_T/values": Blosc(cname="zstd", clevel=5, shuffle=Blosc.SHUFFLE),
    "nodes/props/lineage_ID/values": Blosc(cname="zlib", clevel=5, shuffle=Blosc.NOSHUFFLE),
    "nodes/props/AREA/values": Blosc(cname="lz4hc", clevel=9, shuffle=Blosc.BITSHUFFLE),
    "nodes/props/MEAN_INTENSITY_CH1/values":
        Blosc(cname="blosclz", clevel=9, shuffle=Blosc.SHUFFLE),
    "nodes/props/cell_name/values": Blosc(cname="lz4", clevel=5, shuffle=Blosc.SHUFFLE),
}


def blosc_copy():
    src = zarr.open_group(SAMPLE, mode="r")
    dest_path = os.path.join(OUT, "blosc.geff")
    shutil.rmtree(dest_path, ignore_errors=True)
    dest = zarr.open_group(dest_path, mode="w")
    dest.attrs.update(src.attrs.asdict())
    for name, codec in COPY.items():
        data = src[name][...]
        dest.create_dataset(name, data=data, chunks=data.shape, compressor=codec)
    # A property with some values missing (every tenth node), as GEFF marks them.
    area = src["nodes/props/AREA/values"][...]
    dest.create_dataset("nodes/props/AREA_MASKED/values", data=area, compressor=Zstd())
    missing = np.arange(len(area)) % 10 == 0
    dest.create_dataset("nodes/props/AREA_MASKED/missing", data=missing,
                        compressor=Blosc(cname="lz4", shuffle=Blosc.BITSHUFFLE))


def codec_arrays():
    path = os.path.join(OUT, "codecs.zarr")
    shutil.rmtree(path, ignore_errors=True)
    root = zarr.open_group(path, mode="w")
    # Blosc makes one block of a chunk of 504 values, which bit shuffling shuffles whole (504 is
    # a multiple of 8). Zstd in Blosc keeps the block size asked for: blocks of 256 values and a
    # last one of 248 (shuffled), or of 244 in chunks of 500 (which bit shuffling leaves as they
    # are). The reader's test recomputes the values.
    i = np.arange(1000)
    values = np.round(50 * np.sin(i / 7)) / 2
    codecs = {
        "blosc_lz4_byte": Blosc(cname="lz4", clevel=5, shuffle=Blosc.SHUFFLE),
        "blosc_lz4_none": Blosc(cname="lz4", clevel=5, shuffle=Blosc.NOSHUFFLE),
        "blosc_lz4hc_bit": Blosc(cname="lz4hc", clevel=9, shuffle=Blosc.BITSHUFFLE),
        "blosc_blosclz_bit": Blosc(cname="blosclz", clevel=9, shuffle=Blosc.BITSHUFFLE),
        "blosc_blosclz_none": Blosc(cname="blosclz", clevel=9, shuffle=Blosc.NOSHUFFLE),
        "blosc_zstd_bit": Blosc(cname="zstd", clevel=5, shuffle=Blosc.BITSHUFFLE, blocksize=2048),
        "blosc_zlib_byte": Blosc(cname="zlib", clevel=5, shuffle=Blosc.SHUFFLE),
        "zstd": Zstd(level=5),
        "zlib": Zlib(level=5),
        "gzip": GZip(level=5),
        "lz4": LZ4(),
    }
    # BloscLZ with byte shuffling is in the copy above and in blosc_int32: doubles in it begin
    # with bytes that file(1), and so R CMD check, take for an executable's header.
    for name, codec in codecs.items():
        root.create_dataset(name, data=values, chunks=(504,), compressor=codec)
    root.create_dataset("blosc_zstd_bit_500", data=values, chunks=(500,),
                        compressor=Blosc(cname="zstd", clevel=5, shuffle=Blosc.BITSHUFFLE,
                                         blocksize=2048))
    # Integers split into one stream per byte, and big-endian bytes.
    root.create_dataset("blosc_int32", data=(i // 3).astype("<i4"), chunks=(1000,),
                        compressor=Blosc(cname="blosclz", clevel=9, shuffle=Blosc.SHUFFLE))
    root.create_dataset("big_endian", data=(i // 3).astype(">i4"), chunks=(1000,),
                        compressor=Zstd())


if __name__ == "__main__":
    blosc_copy()
    codec_arrays()
    print("numcodecs", numcodecs.__version__, "zarr", zarr.__version__)
