#!/usr/bin/env python3
"""Rewrites the hashes and the version of a documentation library's manifest.json after its
documents were edited: each document's hash is the SHA-256 of its file, and the version the
SHA-256 over every document's id, a zero byte, its hash and a line feed, in manifest order.

    features/chat/testdata/update_manifest.py features/chat/testdata/library
"""
import hashlib
import json
import pathlib
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent / "library")
manifest_path = root / "manifest.json"
manifest = json.loads(manifest_path.read_text())
version = hashlib.sha256()
for doc in manifest["documents"]:
    doc["hash"] = hashlib.sha256((root / doc["path"]).read_bytes()).hexdigest()
    version.update(doc["id"].encode() + b"\0" + doc["hash"].encode() + b"\n")
manifest["version"] = version.hexdigest()
manifest_path.write_text(json.dumps(manifest, indent=2) + "\n")
