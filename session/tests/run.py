#!/usr/bin/python3
"""Runs one test module; exit status 77 (skipped) when every case skipped.

    run.py TEST_MODULE.py
"""
import importlib.util
import os
import sys
import unittest

path = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.dirname(path))
spec = importlib.util.spec_from_file_location(os.path.splitext(os.path.basename(path))[0], path)
module = importlib.util.module_from_spec(spec)
spec.loader.exec_module(module)
suite = unittest.defaultTestLoader.loadTestsFromModule(module)
result = unittest.TextTestRunner(verbosity=2).run(suite)
if not result.wasSuccessful():
    sys.exit(1)
if result.testsRun and len(result.skipped) == result.testsRun:
    for _, reason in result.skipped[:1]:
        print("skipped: " + reason)
    sys.exit(77)
sys.exit(0)
