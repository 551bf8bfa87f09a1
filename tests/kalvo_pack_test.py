#!/usr/bin/env python3
"""The build's payload packer (tools/kalvo_pack), judged by the peers: Info-ZIP's unzip, 7-Zip and
Python's zipfile read what it writes, with the password it was given and with no other.

Usage: kalvo_pack_test.py <kalvo_pack> (run by CTest in the native builds)."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import zipfile

PACKER = None
PASSWORD = "Prova#12;x"  # ten characters, as a build's payload password is; a ";" too
TREE = {
    # name: content (None: a folder)
    "email/": None,
    "esporta/": None,
    "exe/": None,
    "exe/KALVO_CLIENT.exe": os.urandom(300_000),
    "exe/kalvo.cfg": b"[gestione archivi]\r\nserver=\r\n",
    # Several of the packer's 1 MiB reads, compressible.
    "exe/storico.txt": b"".join(b"riga %07d del registro\n" % i for i in range(120_000)),
    "stampe/": None,
    "stampe/LEGGIMI.txt": b"",
    "stampe/citt\u00e0/": None,
    "stampe/citt\u00e0/propriet\u00e0.txt": "propriet\u00e0 riservata\n".encode("utf-8"),
    "temp/": None,
}
READ_ONLY = "exe/kalvo.cfg"


def make_tree(root):
    for name, content in TREE.items():
        path = os.path.join(root, name)
        if content is None:
            os.makedirs(path, exist_ok=True)
        else:
            with open(path, "wb") as f:
                f.write(content)
    os.chmod(os.path.join(root, READ_ONLY), 0o444)


def pack(source, output, *options, password=PASSWORD):
    env = {k: v for k, v in os.environ.items() if k != "KALVO_PAYLOAD_PASSWORD"}
    if password is not None:
        env["KALVO_PAYLOAD_PASSWORD"] = password
    # A name that is not UTF-8 comes back in the packer's message: show its bytes, never fail on them.
    return subprocess.run([PACKER, *options, source, output], env=env, capture_output=True, text=True,
                          errors="backslashreplace")


class PackedTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kalvo_pack_test.")
        cls.source = os.path.join(cls.dir, "payload")
        make_tree(cls.source)
        cls.archives = {}
        for label, options in (("deflated", ()), ("stored", ("--store",))):
            archive = os.path.join(cls.dir, label + ".zip")
            result = pack(cls.source, archive, *options)
            assert result.returncode == 0, result.stderr
            assert PASSWORD not in result.stdout + result.stderr
            cls.archives[label] = archive

    @classmethod
    def tearDownClass(cls):
        os.chmod(os.path.join(cls.source, READ_ONLY), 0o644)
        shutil.rmtree(cls.dir)

    def test_peers_test_every_entry_clean_with_the_password_only(self):
        for label, archive in self.archives.items():
            with self.subTest(label):
                good = subprocess.run(["unzip", "-tqq", "-P", PASSWORD, archive], capture_output=True)
                self.assertEqual(good.returncode, 0, good.stdout + good.stderr)
                good = subprocess.run(["7zz", "t", "-p" + PASSWORD, archive], capture_output=True)
                self.assertEqual(good.returncode, 0, good.stdout + good.stderr)
                bad = subprocess.run(["unzip", "-tqq", "-P", "Prova#12;y", archive], capture_output=True)
                self.assertNotEqual(bad.returncode, 0, "another password must not pass")
                bad = subprocess.run(["7zz", "t", "-pProva#12;y", archive], capture_output=True)
                self.assertNotEqual(bad.returncode, 0, "another password must not pass")

    def test_entries_hold_the_tree_in_order(self):
        expected_names = sorted(TREE, key=lambda n: n.encode("utf-8"))
        for label, archive in self.archives.items():
            method = zipfile.ZIP_STORED if label == "stored" else zipfile.ZIP_DEFLATED
            with self.subTest(label), zipfile.ZipFile(archive) as z:
                z.setpassword(PASSWORD.encode())
                self.assertIsNone(z.testzip())
                self.assertEqual([i.filename for i in z.infolist()], expected_names)
                for info in z.infolist():
                    content = TREE[info.filename]
                    utf8 = any(ord(c) > 127 for c in info.filename)
                    self.assertEqual(bool(info.flag_bits & 0x800), utf8, info.filename)
                    self.assertFalse(info.flag_bits & 0x8, "sizes known up front: no data descriptor")
                    if content is None:
                        self.assertTrue(info.is_dir())
                        self.assertEqual((info.compress_type, info.flag_bits & 1, info.file_size), (0, 0, 0), info.filename)
                        self.assertTrue(info.external_attr & 0x10, info.filename)
                    else:
                        self.assertEqual((info.compress_type, info.flag_bits & 1), (method, 1), info.filename)
                        self.assertEqual(z.read(info), content, info.filename)
                        read_only = info.filename == READ_ONLY
                        self.assertEqual(bool(info.external_attr & 0x01), read_only, info.filename)
                        self.assertEqual(stat.S_IMODE(info.external_attr >> 16), 0o444 if read_only else 0o644)

    def manifest(self, stamp):
        result = subprocess.run([PACKER, "--manifest", self.source, stamp], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(stamp, encoding="utf-8") as f:
            return {name: fields for name, *fields in (line.rstrip("\n").split("\t") for line in f)}

    def test_manifest_lists_what_the_archive_keeps_and_changes_only_with_it(self):
        """The build lets the payload depend on the manifest: it must hold every name with the
        attributes and time zipfile reads from the archive, and its file must change exactly when they do."""
        stamp = os.path.join(self.dir, "payload.manifest")

        def expect_as_archived(listed, archive):
            with zipfile.ZipFile(archive) as z:
                self.assertEqual(sorted(listed), sorted(i.filename for i in z.infolist()))
                for info in z.infolist():
                    year, month, day, hour, minute, second = info.date_time
                    dos_date = ((year - 1980) << 9) | (month << 5) | day
                    dos_time = (hour << 11) | (minute << 5) | (second // 2)
                    self.assertEqual([int(field, 16) for field in listed[info.filename]],
                                     [info.external_attr, dos_date, dos_time], info.filename)

        expect_as_archived(self.manifest(stamp), self.archives["deflated"])
        os.utime(stamp, ns=(10**9, 10**9))
        self.manifest(stamp)
        self.assertEqual(os.stat(stamp).st_mtime_ns, 10**9, "an unchanged tree leaves the stamp alone")

        os.chmod(os.path.join(self.source, READ_ONLY), 0o644)
        try:
            listed = self.manifest(stamp)
            self.assertNotEqual(os.stat(stamp).st_mtime_ns, 10**9, "a file made writable changes the stamp")
            archive = os.path.join(self.dir, "writable.zip")
            result = pack(self.source, archive)
            self.assertEqual(result.returncode, 0, result.stderr)
            expect_as_archived(listed, archive)
        finally:
            os.chmod(os.path.join(self.source, READ_ONLY), 0o444)


class Refusals(unittest.TestCase):
    """Every refusal leaves no archive (also none from an earlier run) and never shows the password."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kalvo_pack_test.")
        self.output = os.path.join(self.dir, "payload.zip")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def refused(self, source, says, password=PASSWORD):
        with open(self.output, "wb") as f:
            f.write(b"an earlier payload")
        result = pack(source, self.output, password=password)
        self.assertEqual(result.returncode, 1)
        self.assertIn(says, result.stderr)
        self.assertNotIn(PASSWORD, result.stdout + result.stderr)
        self.assertFalse(os.path.exists(self.output))

    def folder(self, *names):
        source = os.path.join(self.dir, "tree")
        os.makedirs(source)
        for name in names:
            with open(os.path.join(source, name), "wb") as f:
                f.write(b"x")
        return source

    def test_refusals(self):
        cases = [
            ("no password", lambda: self.folder("a.txt"), "KALVO_PAYLOAD_PASSWORD is not set", None),
            ("empty password", lambda: self.folder("a.txt"), "KALVO_PAYLOAD_PASSWORD is not set", ""),
            ("missing folder", lambda: os.path.join(self.dir, "none"), "none", PASSWORD),
            ("empty folder", lambda: self.folder(), "the folder is empty", PASSWORD),
            ("backslash in a name", lambda: self.folder("a\\b.txt"), "a\\b.txt", PASSWORD),
            ("colon in a name", lambda: self.folder("c:x"), "Windows does not allow", PASSWORD),
            # Names that are not well-formed UTF-8: a byte that starts no character, and an overlong
            # form that imitates "/" and would otherwise slip past the check for separators.
            ("byte that is not UTF-8", lambda: self.folder(os.fsdecode(b"a\xff.txt")), "not UTF-8", PASSWORD),
            ("overlong slash", lambda: self.folder(os.fsdecode(b"a\xe0\x80\xafb.txt")), "not UTF-8", PASSWORD),
        ]
        for label, make, says, password in cases:
            with self.subTest(label):
                source = make()
                self.refused(source, says, password)
                shutil.rmtree(os.path.join(self.dir, "tree"), ignore_errors=True)

    def test_a_fifo_is_neither_file_nor_folder(self):
        source = self.folder("a.txt")
        os.mkfifo(os.path.join(source, "pipe"))
        self.refused(source, "neither a file nor a folder")


if __name__ == "__main__":
    PACKER = sys.argv.pop(1)
    unittest.main(verbosity=2)
