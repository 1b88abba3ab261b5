#!/usr/bin/env python3
"""Tessellane against curl, aria2c and the machine's limits on a loopback nginx tile service.

Starts nginx (Debian's nginx-light) on 127.0.0.1 over a generated tile set,
then, alternately and in fresh output folders each time, fetches the same
tiles with a Tessellane job (job_bench job), `curl --parallel` and `aria2c`,
and prints the median times and the ratios of the rates (tiles per second). In the same
rotation it measures the two limits of the job: the same tiles fetched by
`wrk` with as many connections and nothing written (serving), and the same
files saved by save_bench as the workers save them, with nothing fetched
(writing). Then runs the scale job (job_bench scale) of a million tiles that
the service answers with 404 (each tile a blank copy), once on an idle disk
and once while dd writes a gigabyte to the same file system.

    bench/compare.py --build build [--rounds 3] [--skip-scale] [--skip-busy] ...
"""
import argparse
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
NGINX_TEMPLATE = os.path.join(HERE, "tile_service", "nginx.conf.in")
WRK_SCRIPT = os.path.join(HERE, "tile_service", "wrk_tiles.lua")
# wrk runs for a duration; its script stops it once every tile is answered.
WRK_LIMIT_SECONDS = 300
NGINX_TEMP_FOLDERS = ("client_body", "proxy", "fastcgi", "uwsgi", "scgi")
NGINX_START_SECONDS = 10


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="build folder holding bench/job_bench")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--threads", type=int, default=8, help="Tessellane threads, curl and aria2c parallelism")
    parser.add_argument("--min-x", type=int, default=26000)
    parser.add_argument("--min-y", type=int, default=20000)
    parser.add_argument("--columns", type=int, default=200)
    parser.add_argument("--rows", type=int, default=100)
    parser.add_argument("--zoom", type=int, default=15)
    parser.add_argument("--tile-bytes", type=int, default=10240)
    parser.add_argument("--scale-min-x", type=int, default=60000)
    parser.add_argument("--scale-min-y", type=int, default=50000)
    parser.add_argument("--scale-columns", type=int, default=1000)
    parser.add_argument("--scale-rows", type=int, default=1000)
    parser.add_argument("--scale-zoom", type=int, default=17)
    parser.add_argument("--skip-compare", action="store_true", help="only the scale job")
    parser.add_argument("--skip-scale", action="store_true", help="only the comparison")
    parser.add_argument("--busy-megabytes", type=int, default=1024,
                        help="what dd writes beside the busy-disk scale job")
    parser.add_argument("--skip-busy", action="store_true", help="no busy-disk scale job")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    return parser.parse_args()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_checked(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"{command[0]} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result.stdout


class Nginx:
    """nginx in the foreground with its prefix, config, pid and logs in one folder."""

    def __init__(self, prefix, root, port):
        self.prefix = prefix
        self.port = port
        with open(NGINX_TEMPLATE) as template:
            config = template.read()
        # A root master hands its workers to an unprivileged user.
        user_line = "user nobody nogroup;" if os.geteuid() == 0 else ""
        for field, value in (("@USER_LINE@", user_line), ("@PREFIX@", prefix),
                             ("@PORT@", str(port)), ("@ROOT@", root)):
            config = config.replace(field, value)
        self.config_path = os.path.join(prefix, "nginx.conf")
        with open(self.config_path, "w") as out:
            out.write(config)
        for folder in NGINX_TEMP_FOLDERS:
            os.makedirs(os.path.join(prefix, folder), exist_ok=True)
        self.process = None

    def start(self):
        error_log = os.path.join(self.prefix, "error.log")
        directives = f"daemon off; pid {self.prefix}/nginx.pid;"
        self.process = subprocess.Popen(
            ["nginx", "-e", error_log, "-p", self.prefix, "-c", self.config_path, "-g", directives],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + NGINX_START_SECONDS
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                sys.exit("nginx did not start:\n" + self.process.stderr.read().decode())
            try:
                urllib.request.urlopen(f"http://127.0.0.1:{self.port}/s/s.txt", timeout=1).read()
                return
            except OSError:
                time.sleep(0.05)
        self.stop()
        sys.exit("nginx did not answer in time")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def folder_content(folder):
    files = 0
    size = 0
    with os.scandir(folder) as entries:
        for entry in entries:
            if entry.is_file():
                files += 1
                size += entry.stat().st_size
    return files, size


class Comparison:
    def __init__(self, args, work, port):
        self.args = args
        self.work = work
        self.port = port
        self.tiles = args.columns * args.rows
        self.job_bench = os.path.join(args.build, "bench", "job_bench")
        self.rect_flags = ["--min-x", str(args.min_x), "--min-y", str(args.min_y),
                           "--columns", str(args.columns), "--rows", str(args.rows),
                           "--zoom", str(args.zoom)]
        self.times = {"tessellane": [], "curl": [], "aria2c": [], "wrk": [], "writer": []}
        self.details = []
        self.flushes = []

    def fresh_folder(self, name):
        # Kept to the end: ext4 scans past recently deleted inodes when it
        # allocates new ones, which would slow down whichever tool runs next.
        folder = os.path.join(self.work, "runs", name)
        os.makedirs(folder)
        return folder

    def check_output(self, tool, folder):
        files, size = folder_content(folder)
        expected = self.tiles * self.args.tile_bytes
        if files != self.tiles or size != expected:
            sys.exit(f"{tool}: {files} files, {size} bytes; expected {self.tiles} files, {expected} bytes")

    def run_tessellane(self, folder):
        output = run_checked([self.job_bench, "job", "--port", str(self.port), "--work", folder,
                              "--threads", str(self.args.threads)] + self.rect_flags)
        fields = result_fields(output, "RESULT ")
        self.details.append(fields)
        self.check_output("tessellane", os.path.join(folder, "save", "bench"))
        return float(fields["seconds"])

    def run_curl(self, folder):
        start = time.monotonic()
        run_checked(["curl", "--parallel", "--parallel-max", str(self.args.threads),
                     "--silent", "--show-error", "--fail", "--output-dir", folder,
                     "--config", os.path.join(self.work, "curl.cfg")])
        seconds = time.monotonic() - start
        self.check_output("curl", folder)
        return seconds

    def run_aria2c(self, folder):
        start = time.monotonic()
        run_checked(["aria2c", f"-j{self.args.threads}", "-x1", "--quiet=false",
                     "--file-allocation=none", "--summary-interval=0", "--console-log-level=warn",
                     "--download-result=hide", "--auto-file-renaming=false", "--allow-overwrite=true",
                     "-d", folder, "-i", os.path.join(self.work, "aria2.txt")])
        seconds = time.monotonic() - start
        self.check_output("aria2c", folder)
        return seconds

    def run_wrk(self, folder):
        """From the first thread's first request to the last thread's last answer."""
        threads = self.args.threads
        wrk = subprocess.Popen(["wrk", "-t", str(threads), "-c", str(threads), "-d", f"{WRK_LIMIT_SECONDS}s",
                                "-s", WRK_SCRIPT, f"http://127.0.0.1:{self.port}", "--",
                                os.path.join(self.work, "wrk.txt"), str(threads)],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        done = []
        output = []
        for line in wrk.stdout:
            output.append(line)
            if line.startswith("WRKTHREAD "):
                done.append(dict(item.split("=", 1) for item in line.split()[1:]))
                if len(done) == threads:
                    wrk.send_signal(signal.SIGINT)
        wrk.wait()
        answered = sum(int(d["answered"]) for d in done)
        failed = any(line.lstrip().startswith(("Non-2xx", "Socket errors")) for line in output)
        if len(done) != threads or answered != self.tiles or failed:
            sys.exit(f"wrk: {answered} answers, expected {self.tiles} tiles, all 200:\n" + "".join(output))
        return max(float(d["last"]) for d in done) - min(float(d["first"]) for d in done)

    def run_writer(self, folder):
        a = self.args
        output = run_checked([os.path.join(a.build, "bench", "save_bench"), "--work", folder,
                              "--threads", str(a.threads), "--bytes", str(a.tile_bytes)] + self.rect_flags)
        fields = result_fields(output, "RESULT ")
        self.flushes.append(float(fields["flush_seconds"]))
        (save_folder,) = os.listdir(folder)
        self.check_output("writer", os.path.join(folder, save_folder, "bench"))
        return float(fields["save_seconds"])

    def run(self):
        tools = [("tessellane", self.run_tessellane), ("curl", self.run_curl), ("aria2c", self.run_aria2c),
                 ("wrk", self.run_wrk), ("writer", self.run_writer)]
        for round_number in range(self.args.rounds):
            # Rotate the order so no tool always follows the same one.
            shift = round_number % len(tools)
            for name, runner in tools[shift:] + tools[:shift]:
                folder = self.fresh_folder(f"{name}-{round_number}")
                seconds = runner(folder)
                self.times[name].append(seconds)
                print(f"  round {round_number + 1} {name:<10} {seconds:8.3f} s {self.tiles / seconds:9.0f} tiles/s",
                      flush=True)

    def report(self):
        rate = {name: self.tiles / statistics.median(times) for name, times in self.times.items()}
        print(f"Comparison: {self.tiles} tiles of {self.args.tile_bytes} bytes "
              f"({self.args.columns} x {self.args.rows} at zoom {self.args.zoom}), "
              f"{self.args.threads} threads / parallel transfers, median of {self.args.rounds}")
        for name in ("tessellane", "curl", "aria2c"):
            print(f"  {name:<10} {statistics.median(self.times[name]):8.3f} s {rate[name]:9.0f} tiles/s")
        print(f"  Tessellane/curl   {rate['tessellane'] / rate['curl']:.2f}")
        print(f"  Tessellane/aria2c {rate['tessellane'] / rate['aria2c']:.2f}")
        workers = statistics.median(float(d["workers_seconds"]) for d in self.details)
        gui = statistics.median(float(d["gui_cpu_seconds"]) for d in self.details)
        cpu = statistics.median(float(d["process_cpu_seconds"]) for d in self.details)
        lines = statistics.median(int(d["log_lines"]) for d in self.details)
        print(f"  Tessellane, click to last worker's end (before the completion tick): "
              f"{workers:.3f} s {self.tiles / workers:.0f} tiles/s")
        print(f"  Tessellane CPU: GUI thread {gui:.2f} s ({gui * 1e6 / max(1, lines):.1f} us per log line), "
              f"whole process {cpu:.2f} s")
        worst = max(self.details, key=lambda d: float(d["stall_ms"]))
        stalls = [float(d["stall_ms"]) for d in self.details]
        click_ms = statistics.median(float(d["click_seconds"]) for d in self.details) * 1e3
        print(f"  Tessellane longest GUI stall after the click: median {statistics.median(stalls):.1f} ms, "
              f"worst {float(worst['stall_ms']):.1f} ms at {float(worst['stall_at_seconds']):.2f} s, "
              f"GUI thread on CPU {float(worst['stall_on_cpu_ms']):.1f} ms of it "
              f"(the click itself {click_ms:.1f} ms)")
        print(f"Limits of this machine for the same tiles, median of {self.args.rounds}")
        print(f"  serving   {statistics.median(self.times['wrk']):8.3f} s {rate['wrk']:9.0f} tiles/s  "
              f"(wrk, {self.args.threads} connections, nothing written)")
        print(f"  writing   {statistics.median(self.times['writer']):8.3f} s {rate['writer']:9.0f} tiles/s  "
              f"(save_bench, {self.args.threads} threads, the workers' saves, nothing fetched; "
              f"the flush after it {statistics.median(self.flushes):.3f} s)")
        lower_name = "serving" if rate["wrk"] <= rate["writer"] else "writing"
        lower = min(rate["wrk"], rate["writer"])
        worker_rate = self.tiles / workers
        print(f"  Tessellane worker phase {worker_rate:.0f} tiles/s = {worker_rate / lower:.2f} of the "
              f"lower limit ({lower_name})")


def result_fields(output, prefix):
    """The name=value fields of the output's first line that starts with prefix."""
    line = next((line for line in output.splitlines() if line.startswith(prefix)), None)
    if line is None:
        sys.exit(f"no '{prefix.strip()}' line in:\n{output}")
    return dict(item.split("=", 1) for item in line[len(prefix):].split())


def generate_tile_set(args, work, port):
    run_checked([os.path.join(args.build, "bench", "tile_set_gen"), "--root", work,
                 "--url-base", f"http://127.0.0.1:{port}", "--min-x", str(args.min_x),
                 "--min-y", str(args.min_y), "--columns", str(args.columns), "--rows", str(args.rows),
                 "--zoom", str(args.zoom), "--tile-bytes", str(args.tile_bytes)])


def run_scale(args, work, port, busy_megabytes=0):
    folder = os.path.join(work, "runs", "scale-busy" if busy_megabytes else "scale")
    os.makedirs(folder)
    busy = ["--busy-megabytes", str(busy_megabytes)] if busy_megabytes else []
    output = run_checked([os.path.join(args.build, "bench", "job_bench"), "scale", "--port", str(port),
                          "--work", folder, "--threads", str(args.threads),
                          "--min-x", str(args.scale_min_x), "--min-y", str(args.scale_min_y),
                          "--columns", str(args.scale_columns), "--rows", str(args.scale_rows),
                          "--zoom", str(args.scale_zoom)] + busy)
    print(output, end="")


def main():
    args = parse_arguments()
    work = tempfile.mkdtemp(prefix="tessellane-bench-")
    # nginx's workers run unprivileged and must reach the tile set.
    os.chmod(work, 0o755)
    port = free_port()
    nginx = Nginx(work, os.path.join(work, "www"), port)
    try:
        generate_tile_set(args, work, port)
        nginx.start()
        if not args.skip_compare:
            comparison = Comparison(args, work, port)
            comparison.run()
            comparison.report()
        if not args.skip_scale:
            run_scale(args, work, port)
            if not args.skip_busy:
                run_scale(args, work, port, args.busy_megabytes)
    finally:
        nginx.stop()
        if args.keep:
            print(f"kept {work}")
        else:
            # A million files each scale job: rm is much faster than rmtree.
            subprocess.run(["rm", "-rf", work], check=False)


if __name__ == "__main__":
    main()
