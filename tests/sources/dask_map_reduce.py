"""A real engine runs extract as the map step and merge as the reduce step.

A local Dask cluster of four worker processes on the loopback address maps a folder of .warc.gz files
through `qelvo-cli extract addresses`, a part of the files to each task, and the parts are reduced with
`qelvo-cli merge`. The rows must equal those of one process run over the whole folder.

usage: dask_map_reduce.py QELVO_CLI
"""

import gzip
import os
import subprocess
import sys
import tempfile

from distributed import Client, LocalCluster


def record(uri, page):
    http = b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: %d\r\n\r\n" % len(page) + page
    head = (
        b"WARC/1.1\r\nWARC-Type: response\r\nWARC-Target-URI: " + uri + b"\r\nWARC-Date: 2024-05-01T00:00:00Z\r\n"
        b"Content-Type: application/http; msgtype=response\r\nContent-Length: %d\r\n\r\n" % len(http)
    )
    return gzip.compress(head + http + b"\r\n\r\n")


def extract(cli, paths):
    # Runs on a worker: one map task, its rows as JSON lines.
    done = subprocess.run([cli, "extract", "addresses", "--format", "jsonl", *paths], capture_output=True, check=False)
    return done.returncode, done.stdout


def main():
    cli = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        folder = os.path.join(work, "crawl")
        os.mkdir(folder)
        paths = []
        for f in range(16):
            path = os.path.join(folder, "part-%02d.warc.gz" % f)
            with open(path, "wb") as out:
                for r in range(20):
                    n = f * 20 + r
                    page = ("<title>站点%d</title><p>联系 user%d@example%d.cn</p>" % (n, n % 37, n % 5)).encode()
                    out.write(record(b"http://site%d.example/" % n, page))
            paths.append(path)

        cluster = LocalCluster(n_workers=4, threads_per_worker=1, processes=True, host="127.0.0.1",
                               dashboard_address=None, protocol="tcp://")
        try:
            with Client(cluster) as client:
                parts = [paths[i:i + 3] for i in range(0, len(paths), 3)]
                futures = client.map(extract, [cli] * len(parts), parts)
                results = client.gather(futures)
        finally:
            cluster.close()

        part_files = []
        for i, (code, rows) in enumerate(results):
            assert code == 0, "a map task failed with exit status %d" % code
            part = os.path.join(work, "map-%02d.jsonl" % i)
            with open(part, "wb") as out:
                out.write(rows)
            part_files.append(part)
        reduced = subprocess.run([cli, "merge", *part_files], capture_output=True, check=True).stdout

        whole = subprocess.run([cli, "extract", "addresses", "--format", "jsonl", folder], capture_output=True,
                               check=True).stdout
        assert b"".join(rows for _, rows in results) == whole, "the map parts differ from one run's rows"
        single = subprocess.run([cli, "merge"], input=whole, capture_output=True, check=True).stdout
        assert reduced == single, "the reduced rows differ from one process's run"
        # user(n % 37)@example(n % 5).cn over 320 pages: 185 addresses, most seen twice.
        assert reduced.count(b"\n") == 185, "%d rows reduced" % reduced.count(b"\n")
        print("map over %d parts on 4 workers, reduced: %d addresses, equal to one run" % (len(parts), reduced.count(b"\n")))


if __name__ == "__main__":
    main()
