#!/usr/bin/env python3
"""A Python host of DeviceInfoParser through ctypes: the six plain functions, from ./DeviceInfo.

    host.py [--library PATH] [DEVICE_PATH [KEY [ENDPOINT_NAME]]]

The library is PATH, else the environment variable DEVICEINFOPARSER_LIBRARY, else the installed
libDeviceInfoParser.so.2 (DeviceInfoParser.dll on Windows). Exits 0 when every answer was true,
1 when one was false. When an answer is false, run it again with DEVICEINFO_DEBUG=2 to see why.
"""
import argparse
import ctypes
import os
import sys

DEFAULT_PATH = "\\\\?\\usb#vid_2e4a&pid_0c45&mi_00#6&1a2b3c4d&0&0000"


def load(path):
    """The library with the six functions declared as the header declares them."""
    if not path:
        path = os.environ.get("DEVICEINFOPARSER_LIBRARY") or (
            "DeviceInfoParser.dll" if sys.platform == "win32" else "libDeviceInfoParser.so.2")
    lib = ctypes.CDLL(path)  # cdecl on 32-bit Windows too
    parser = ctypes.c_void_p  # the opaque object from CreateInstance
    text = ctypes.c_char_p    # read only, though the header says char*
    lib.CreateInstance.argtypes = []
    lib.CreateInstance.restype = parser
    lib.DisposeInstance.argtypes = [parser]
    lib.DisposeInstance.restype = None
    lib.UpdateDeviceInfo.argtypes = [parser]
    lib.UpdateDeviceInfo.restype = ctypes.c_bool  # one byte
    for name in ("GetDeviceInfo", "GetAudioDeviceInfo"):
        function = getattr(lib, name)
        function.argtypes = [parser, text, text, ctypes.c_char_p, ctypes.c_int]
        function.restype = ctypes.c_bool
    lib.GetAllDevicePnpId.argtypes = [parser, ctypes.c_char_p, ctypes.c_int]
    lib.GetAllDevicePnpId.restype = ctypes.c_bool
    return lib


def main():
    arguments = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    arguments.add_argument("--library")
    arguments.add_argument("path", nargs="?", default=DEFAULT_PATH)
    arguments.add_argument("key", nargs="?", default="FriendlyName")
    arguments.add_argument("endpoint", nargs="?")
    options = arguments.parse_args()

    lib = load(options.library)
    parser = lib.CreateInstance()
    if not parser:
        print("host.py: no parser object", file=sys.stderr)
        return 2
    status = 0
    out = ctypes.create_string_buffer(4096)
    key = options.key.encode()
    try:
        # The first question loads the table from ./DeviceInfo.
        if lib.GetAllDevicePnpId(parser, out, len(out)):
            print("ids:", out.value.decode(errors="replace"))
        else:
            print("ids: (false)")
            status = 1
        if lib.GetDeviceInfo(parser, options.path.encode(), key, out, len(out)):
            print("%s: %s" % (options.key, out.value.decode(errors="replace")))
        else:
            print("%s: (false)" % options.key)
            status = 1
        if options.endpoint:
            if lib.GetAudioDeviceInfo(parser, options.endpoint.encode(), key, out, len(out)):
                print("%s of the endpoint: %s" % (options.key, out.value.decode(errors="replace")))
            else:
                print("%s of the endpoint: (false)" % options.key)
                status = 1
        if not lib.UpdateDeviceInfo(parser):
            print("reload: (false)")
            status = 1
    finally:
        lib.DisposeInstance(parser)
    return status


if __name__ == "__main__":
    sys.exit(main())
